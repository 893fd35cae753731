#pragma once

#include <QGrpcCallReply>
#include <QGrpcStatus>
#include <QObject>

#include <memory>

// Connects the two ends of a call, with the reply itself as context. A failed call reports
// errorOccurred and then finished too: `onFinished` runs only for a call that had not failed by
// then, and `failed` turns true if reading the reply inside it fails.
template <typename OnError, typename OnFinished>
void connectReplyEnds(QGrpcCallReply *call, OnError onError, OnFinished onFinished,
                      Qt::ConnectionType type = Qt::AutoConnection)
{
    auto failed = std::make_shared<bool>(false);
    QObject::connect(
        call, &QGrpcCallReply::errorOccurred, call,
        [failed, onError](const QGrpcStatus &status) {
            *failed = true;
            onError(status);
        },
        type);
    QObject::connect(
        call, &QGrpcCallReply::finished, call,
        [failed, onFinished] {
            if (!*failed)
                onFinished(*failed);
        },
        type);
}
