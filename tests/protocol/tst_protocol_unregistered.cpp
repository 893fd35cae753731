// Links the message classes without their registrars: what the serializer does with types whose
// registration did not run.
#include <QProtobufSerializer>
#include <QtTest/QtTest>

#include "app.qpb.h"

using Error = QAbstractProtobufSerializer::DeserializationError;

class TestProtocolUnregistered : public QObject
{
    Q_OBJECT

private slots:
    void messageWithoutFieldTable();
    void fieldsWithoutHandlers_data();
    void fieldsWithoutHandlers();
    void fieldsWithoutHandlersAreNotWritten();

private:
    QProtobufSerializer serializer;
};

void TestProtocolUnregistered::messageWithoutFieldTable()
{
    app::LoginRequest request;
    // With nothing registered, deserialize returns false yet reports NoDeserializerError. The
    // string field 1 given by 0a 01 61 is not written.
    QVERIFY(!serializer.deserialize(&request, QByteArray::fromHex("0a0161")));
    QCOMPARE(serializer.deserializationError(), Error::NoDeserializerError);
    QCOMPARE(request.steamId(), QString());
}

void TestProtocolUnregistered::fieldsWithoutHandlers_data()
{
    QTest::addColumn<QByteArray>("inputHex");
    // 1a 01 61 sets string field 3 to "a". Then 12 02 opens field 2, the sub-message whose handler
    // is missing.
    QTest::newRow("a sub-message whose type is not registered")
        << QByteArray("1a0161 1202 0a01 62");
    // 08 01 is varint field 1, the enum, read after the same string field.
    QTest::newRow("an enum that is not registered") << QByteArray("1a0161 0801");
}

void TestProtocolUnregistered::fieldsWithoutHandlers()
{
    QFETCH(QByteArray, inputHex);
    // Only the containing message is registered, so the failure comes from the field types alone.
    qRegisterProtobufType<app::LoginResponse>(); // but neither commons::Mqtt nor AppStatus

    app::LoginResponse response;
    QVERIFY(!serializer.deserialize(&response, QByteArray::fromHex(inputHex)));
    QCOMPARE(serializer.deserializationError(), Error::NoDeserializerError);
    QVERIFY(!serializer.deserializationErrorString().isEmpty());
    // Field 3, read before the failing field, stays set.
    QCOMPARE(response.fivemServer(), QStringLiteral("a"));
}

void TestProtocolUnregistered::fieldsWithoutHandlersAreNotWritten()
{
    qRegisterProtobufType<app::LoginResponse>();
    app::LoginResponse response;
    response.setStatus(app::AppStatusGadget::SUCCESS);
    response.setMqtt(commons::Mqtt());
    response.setTsServer(QStringLiteral("b"));
    // Each unwritable field logs one warning, and both warnings are expected. Only field 4's
    // bytes, 22 01 62, are written.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("No serializer .* field 1 of app.LoginResponse"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("No serializer .* field 2 of app.LoginResponse"));
    QCOMPARE(serializer.serialize(&response).toHex(' '), QByteArray("22 01 62"));
}

QTEST_GUILESS_MAIN(TestProtocolUnregistered)
#include "tst_protocol_unregistered.moc"
