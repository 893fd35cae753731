/*
 * Sends each input to the golden-vector tool as one line: the type name, a space, then the bytes
 * in hex. It reads back one answer line per input, in the same order. If the tool does not start
 * or finish in time, every verdict stays NoAnswer. Otherwise each line maps to Rejected,
 * InvalidUtf8 or Accepted with the decoded bytes.
 */
#include "googleparser.h"

#include "peerprocess.h"

QByteArray protobufName(QMetaType messageType)
{
    // The Qt type name uses C++ scopes, so "::" becomes "." to give the tool's dotted protobuf
    // name.
    return QByteArray(messageType.name()).replace("::", ".");
}

QList<GoogleVerdict> askGoogle(const char *mode,
                               const QList<std::pair<QByteArray, QByteArray>> &inputs)
{
    QByteArray request;
    for (const auto &[type, bytes] : inputs)
        request += type + ' ' + bytes.toHex() + '\n';

    QList<GoogleVerdict> verdicts(inputs.size());
    PeerProcess tool;
    tool.start(QStringLiteral(MORVZARN_GOLDEN_VECTORS), {QString::fromLatin1(mode)});
    if (!tool.waitForStarted(30000))
        return verdicts;
    tool.write(request);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(120000))
        return verdicts;
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    // If there are fewer lines than inputs, the inputs left over keep NoAnswer.
    for (qsizetype i = 0; i < verdicts.size() && i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line == "error")
            verdicts[i].kind = GoogleVerdict::Rejected;
        else if (line == "invalid-utf8")
            verdicts[i].kind = GoogleVerdict::InvalidUtf8;
        else
            verdicts[i] = {GoogleVerdict::Accepted, QByteArray::fromHex(line)};
    }
    return verdicts;
}
