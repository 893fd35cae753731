// The serializer reads and writes the properties of a message through the gadget's own static
// meta-call, for speed. These cases hold that access to what QMetaProperty reads and writes, for
// every property of every message type, so that a change in how Qt makes that call shows here.
#include "samples.h"

#include <QtProtobuf/qprotobufregistration.h>

#include <QtTest>

using QtProtobufPrivate::QProtobufPropertyAccess;

class TestProtocolAccess : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheMetaPropertyReads_data() { properties(); }
    void readsWhatTheMetaPropertyReads();
    void writesWhatTheMetaPropertyReadsBack_data() { properties(); }
    void writesWhatTheMetaPropertyReadsBack();

private:
    static void properties();
    static QVariant pointee(const QVariant &value);
};

// One row for each property of each fully set message.
void TestProtocolAccess::properties()
{
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<int>("index");
    for (const samples::Named &sample : samples::everyType()) {
        const QMetaObject *meta = sample.message.metaType().metaObject();
        QVERIFY(meta);
        for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index)
            QTest::addRow("%s.%s", sample.name, meta->property(index).name())
                << sample.message << index;
    }
}

void TestProtocolAccess::readsWhatTheMetaPropertyReads()
{
    QFETCH(QVariant, message);
    QFETCH(int, index);
    const QMetaObject *meta = message.metaType().metaObject();
    const QMetaProperty property = meta->property(index);

    QVariant read(property.metaType());
    QProtobufPropertyAccess(meta, message.data(), index - meta->propertyOffset()).read(read.data());
    const QVariant expected = property.readOnGadget(message.constData());
    QVERIFY(expected.isValid());
    QCOMPARE(read, expected);
}

void TestProtocolAccess::writesWhatTheMetaPropertyReadsBack()
{
    QFETCH(QVariant, message);
    QFETCH(int, index);
    const QMetaObject *meta = message.metaType().metaObject();
    const QMetaProperty property = meta->property(index);
    QVariant value = property.readOnGadget(message.constData());
    const QVariant expected = pointee(value);

    QVariant target(message.metaType()); // every field at its default
    QVERIFY(pointee(property.readOnGadget(target.constData())) != expected);
    QVariant written = value;
    if (property.metaType().flags() & QMetaType::IsPointer) {
        // The setter of a sub-message takes a message of its own.
        const QMetaType type = expected.metaType();
        *static_cast<void **>(written.data()) = type.create(expected.constData());
    }
    QProtobufPropertyAccess(meta, target.data(), index - meta->propertyOffset())
        .write(written.data());
    QCOMPARE(pointee(property.readOnGadget(target.constData())), expected);
}

// A sub-message property reads as a pointer: the message it points to, or the value itself.
QVariant TestProtocolAccess::pointee(const QVariant &value)
{
    if (!(value.metaType().flags() & QMetaType::IsPointer))
        return value;
    const QByteArray name = QByteArray(value.metaType().name()).chopped(1);
    const QMetaType type = QMetaType::fromName(name);
    void *const *pointer = static_cast<void *const *>(value.constData());
    return *pointer ? QVariant(type, *pointer) : QVariant(type);
}

QTEST_GUILESS_MAIN(TestProtocolAccess)
#include "tst_protocol_access.moc"
