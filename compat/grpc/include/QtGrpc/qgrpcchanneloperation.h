#pragma once

#include <QtGrpc/qgrpccalloptions.h>
#include <QtGrpc/qgrpcstatus.h>

#include <QByteArray>
#include <QObject>

// The channel's side of one running call: what to send, and the signals through which the channel
// reports the reply, its failure and its end.
class QGrpcChannelOperation : public QObject
{
    Q_OBJECT
public:
    QGrpcChannelOperation(QLatin1StringView method, QLatin1StringView service,
                          QByteArrayView argument, const QGrpcCallOptions &options,
                          QObject *parent = nullptr);
    ~QGrpcChannelOperation() override;

    QLatin1StringView method() const { return QLatin1StringView(methodName); }
    QLatin1StringView service() const { return QLatin1StringView(serviceName); }
    QByteArrayView argument() const { return argumentData; }
    const QGrpcCallOptions &options() const { return callOptions; }

signals:
    void dataReady(const QByteArray &data);
    void errorOccurred(const QGrpcStatus &status);
    void finished();

private:
    QByteArray methodName;
    QByteArray serviceName;
    QByteArray argumentData;
    QGrpcCallOptions callOptions;
};
