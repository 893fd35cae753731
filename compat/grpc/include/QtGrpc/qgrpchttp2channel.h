#pragma once

#include <QtGrpc/qabstractgrpcchannel.h>

class QGrpcHttp2ChannelPrivate;

// gRPC over HTTP/2 with TLS: one connection, opened by the first call and again after it was lost.
class QGrpcHttp2Channel final : public QAbstractGrpcChannel
{
public:
    explicit QGrpcHttp2Channel(const QGrpcChannelOptions &options);
    ~QGrpcHttp2Channel() override;

    std::shared_ptr<QAbstractProtobufSerializer> serializer() const override;

protected:
    void call(std::shared_ptr<QGrpcChannelOperation> operation) override;

private:
    std::unique_ptr<QGrpcHttp2ChannelPrivate> d;
};
