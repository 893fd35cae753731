#ifndef GOOGLEPARSER_H
#define GOOGLEPARSER_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMetaType>

#include <utility>

// Google's parser, in a process of the golden-vector tool: libprotobuf never shares a process
// with our generated classes. The test that uses it defines MORVZARN_GOLDEN_VECTORS.

struct GoogleVerdict
{
    enum Kind { Accepted, Rejected, InvalidUtf8, NoAnswer };
    Kind kind = NoAnswer;
    QByteArray bytes; // what Google read, written back; unknown fields left out in judge mode
};

// A message's full protobuf name, "app.LoginResponse" for app::LoginResponse.
QByteArray protobufName(QMetaType messageType);

// Runs the tool in `mode` ("reencode" or "judge") over {full protobuf name, bytes} inputs and
// returns one verdict per input, in order.
QList<GoogleVerdict> askGoogle(const char *mode,
                               const QList<std::pair<QByteArray, QByteArray>> &inputs);

#endif
