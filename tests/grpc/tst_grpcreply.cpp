// The reading of a unary call's answer, from the bytes and headers a server sent.

#include "unaryreply.h"

#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

// Q_DECLARE_METATYPE lets UnaryAnswer serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(UnaryAnswer)

namespace {

// Builds a gRPC message header with the flag in byte 0 and the length in big-endian order from
// byte 1, so prefix(3) starts 00 00 00 00 03. The length need not match the bytes that follow,
// which lets rows declare more than they send.
QByteArray prefix(quint32 length, char flag = 0)
{
    QByteArray bytes(messagePrefixSize, '\0');
    bytes[0] = flag;
    qToBigEndian(length, bytes.data() + 1);
    return bytes;
}

// Frames a whole payload with its true length and flag 0; message("abc") is prefix(3) followed by
// abc.
QByteArray message(const QByteArray &bytes)
{
    return prefix(quint32(bytes.size())) + bytes;
}

// A stream the server ended cleanly with HTTP 200 and the given status.
UnaryAnswer answer(const QByteArray &body, const QByteArray &status = "0")
{
    UnaryAnswer a;
    a.answered = true;
    a.httpStatus = 200;
    a.grpcStatus = status;
    a.body = body;
    // ended true models a stream that closed normally; the reset rows below clear it.
    a.ended = true;
    return a;
}

} // namespace

// Each test slot reads its rows from the matching _data slot through QFETCH.
class TestGrpcReply : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void bodyStillComing_data();
    void bodyStillComing();
    void statusMessage_data();
    void statusMessage();
};

// Every row whose code is not 0 expects an empty reply, so a failed decode must not hand back part
// of a message.
void TestGrpcReply::decode_data()
{
    QTest::addColumn<UnaryAnswer>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray one = message("\x0a\x03uid");
    // largest is exactly maxReplySize bytes, so the next two rows check that the limit itself is
    // accepted and one byte more is not.
    const QByteArray largest(maxReplySize, 'x');

    QTest::newRow("one message with status 0") << answer(one) << 0 << QByteArray("\x0a\x03uid");
    QTest::newRow("one empty message") << answer(prefix(0)) << 0 << QByteArray();
    QTest::newRow("one message of exactly the limit") << answer(message(largest)) << 0 << largest;
    // Only limit bytes follow a length of limit plus one, yet the row expects ResourceExhausted
    // rather than the Internal of a cut body, so the declared length is judged first.
    QTest::newRow("length prefix one byte over the limit")
        << answer(prefix(quint32(maxReplySize) + 1) + largest)
        << int(QGrpcStatus::ResourceExhausted) << QByteArray();
    // 0xffffffff is the largest value the 32-bit field holds; with no payload at all, the size
    // limit still decides.
    QTest::newRow("length prefix of 4 GiB, cut short")
        << answer(prefix(0xffffffff)) << int(QGrpcStatus::ResourceExhausted) << QByteArray();
    // A unary reply must hold exactly one message: zero messages and two messages both give
    // Unimplemented.
    QTest::newRow("no message") << answer({}) << int(QGrpcStatus::Unimplemented) << QByteArray();
    QTest::newRow("two messages") << answer(one + one) << int(QGrpcStatus::Unimplemented)
                                  << QByteArray();
    QTest::newRow("compressed message")
        << answer(prefix(3, 1) + "abc") << int(QGrpcStatus::Internal) << QByteArray();
    QTest::newRow("unknown message flag")
        << answer(prefix(3, 2) + "abc") << int(QGrpcStatus::Internal) << QByteArray();
    // These bodies end inside the prefix, lack the payload's last byte, or carry stray bytes after
    // a good message; all expect Internal, unlike the two whole messages above.
    QTest::newRow("body cut inside the prefix")
        << answer(one.left(4)) << int(QGrpcStatus::Internal) << QByteArray();
    QTest::newRow("body cut inside the message")
        << answer(one.chopped(1)) << int(QGrpcStatus::Internal) << QByteArray();
    QTest::newRow("good message, then a cut one")
        << answer(one + one.left(2)) << int(QGrpcStatus::Internal) << QByteArray();

    // The lambda builds this row inline and clears grpcStatus, so the answer carries no status
    // header at all.
    QTest::newRow("no grpc-status") << [&] {
        UnaryAnswer a = answer(one);
        a.grpcStatus.reset();
        return a;
    }() << int(QGrpcStatus::Unknown) << QByteArray();
    QTest::newRow("grpc-status that is not a number")
        << answer(one, "ok") << int(QGrpcStatus::Unknown) << QByteArray();
    QTest::newRow("grpc-status beyond the known codes")
        << answer(one, "17") << int(QGrpcStatus::Unknown) << QByteArray();
    QTest::newRow("negative grpc-status")
        << answer(one, "-1") << int(QGrpcStatus::Unknown) << QByteArray();
    // A value such as "13,0" is not read as its last part; like "ok", 17 and -1, it gives Unknown.
    QTest::newRow("two grpc-status headers, an error and then 0")
        << answer(one, "13,0") << int(QGrpcStatus::Unknown) << QByteArray();
    QTest::newRow("error status with a message") << [&] {
        UnaryAnswer a = answer(one, "5");
        a.grpcMessage = "introuvable";
        return a;
    }() << int(QGrpcStatus::NotFound) << QByteArray();
    // Status 7 is reported although the body is two bytes, so a nonzero status is judged before
    // the body.
    QTest::newRow("error status wins over a broken body")
        << answer(one.left(2), "7") << int(QGrpcStatus::PermissionDenied) << QByteArray();

    // With grpc-status 0 and a valid body, a non-200 HTTP status still sets the code from this
    // table; 500 and 204 give Unknown.
    const std::pair<int, QGrpcStatus::StatusCode> httpStatuses[] = {
        {400, QGrpcStatus::Internal},         {401, QGrpcStatus::Unauthenticated},
        {403, QGrpcStatus::PermissionDenied}, {404, QGrpcStatus::Unimplemented},
        {429, QGrpcStatus::Unavailable},      {502, QGrpcStatus::Unavailable},
        {503, QGrpcStatus::Unavailable},      {504, QGrpcStatus::Unavailable},
        {500, QGrpcStatus::Unknown},          {204, QGrpcStatus::Unknown}};
    for (const auto &[http, code] : httpStatuses) {
        UnaryAnswer a = answer(one);
        a.httpStatus = http;
        QTest::addRow("HTTP status %d with grpc-status 0", http) << a << int(code) << QByteArray();
    }

    // Streams that did not end cleanly: the server's END_STREAM never came, or a reset came.
    const std::tuple<const char *, bool, uint32_t, QGrpcStatus::StatusCode> resets[] = {
        {"reset for a protocol error after status 0", true, 0x1, QGrpcStatus::Internal},
        {"closed without END_STREAM after status 0", true, 0x0, QGrpcStatus::Internal},
        {"cancelled after an answer", true, 0x8, QGrpcStatus::Cancelled},
        {"refused without an answer", false, 0x7, QGrpcStatus::Unavailable},
        {"reset without an answer to calm the client", false, 0xb, QGrpcStatus::ResourceExhausted},
        {"reset without an answer for inadequate security", false, 0xc,
         QGrpcStatus::PermissionDenied},
        {"reset without an answer for an internal error", false, 0x2, QGrpcStatus::Internal}};
    // ended is cleared in every row, so the reset decides the code even after status 0 and a full
    // body; answered false models a reset before any answer came.
    for (const auto &[what, answered, error, code] : resets) {
        UnaryAnswer a = answer(one);
        a.answered = answered;
        a.ended = false;
        a.resetCode = error;
        QTest::newRow(what) << a << int(code) << QByteArray();
    }
}

// The code travels through the table as int and is cast back to QGrpcStatus::StatusCode for the
// comparison.
void TestGrpcReply::decode()
{
    QFETCH(UnaryAnswer, answer);
    QFETCH(int, code);
    QFETCH(QByteArray, reply);
    const UnaryReply decoded = decodeUnaryReply(answer);
    QCOMPARE(decoded.status.code(), QGrpcStatus::StatusCode(code));
    QCOMPARE(decoded.message, reply);
}

// checkUnaryBody sees a body that may still be arriving and fails only once the bytes seen prove
// the reply would pass maxReplySize; partial data and a prefix of exactly the limit do not fail.
void TestGrpcReply::bodyStillComing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fails");
    QTest::newRow("nothing yet") << QByteArray() << false;
    QTest::newRow("part of the prefix") << prefix(quint32(maxReplySize) + 1).left(4) << false;
    QTest::newRow("prefix of exactly the limit") << prefix(quint32(maxReplySize)) << false;
    QTest::newRow("prefix of the limit and part of the message")
        << prefix(quint32(maxReplySize)) + QByteArray(1000, 'x') << false;
    QTest::newRow("prefix one byte over the limit") << prefix(quint32(maxReplySize) + 1) << true;
    QTest::newRow("prefix of 4 GiB") << prefix(0xffffffff) << true;
    // The first prefix here declares length zero, yet the row fails, so more than the first length
    // is weighed.
    QTest::newRow("more bytes than the largest reply, behind a small message")
        << prefix(0) + QByteArray(maxReplySize + 1, '\0') << true;
}

void TestGrpcReply::bodyStillComing()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, fails);
    // No value means no failure so far; a value must carry ResourceExhausted.
    const std::optional<QGrpcStatus> failure = checkUnaryBody(body);
    QCOMPARE(failure.has_value(), fails);
    if (failure)
        QCOMPARE(failure->code(), QGrpcStatus::ResourceExhausted);
}

// A percent sign and two hex digits, in either case, give a byte, and any other percent sign stays
// as text; the bytes are read as UTF-8, and a leading byte-order mark is kept.
void TestGrpcReply::statusMessage_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain text") << QByteArray("Accès refusé") << u"Accès refusé"_s;
    QTest::newRow("percent-encoded UTF-8 and percent sign")
        << QByteArray("Acc%C3%A8s %25 %e2%80%94") << u"Accès % —"_s;
    QTest::newRow("escape of letters that are not hexadecimal")
        << QByteArray("%zz%4g") << u"%zz%4g"_s;
    QTest::newRow("escape of one digit, then a space") << QByteArray("%4 ") << u"%4 "_s;
    QTest::newRow("escape cut at the end") << QByteArray("fin %4") << u"fin %4"_s;
    QTest::newRow("lone percent signs") << QByteArray("% %") << u"% %"_s;
    // The first percent sign cannot start an escape, so %41 right after it still gives A.
    QTest::newRow("broken escape just before a good one") << QByteArray("%%41") << u"%A"_s;
    QTest::newRow("byte-order mark at the start") << QByteArray("%EF%BB%BFa") << u"\uFEFFa"_s;
    // When the decoded escapes are not valid UTF-8, the sent text is kept as it is, escapes
    // included. Raw bytes that are not UTF-8 are read as Latin-1.
    QTest::newRow("escapes that do not make UTF-8") << QByteArray("%FF%41") << u"%FF%41"_s;
    QTest::newRow("raw bytes that are not UTF-8")
        << QByteArray("caf\xe9") << QString::fromLatin1("caf\xe9");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestGrpcReply::statusMessage()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, text);
    QCOMPARE(decodeGrpcMessage(sent), text);
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application, and the .moc include supplies the
// meta-object code for Q_OBJECT declared in this .cpp file.
QTEST_GUILESS_MAIN(TestGrpcReply)
#include "tst_grpcreply.moc"
