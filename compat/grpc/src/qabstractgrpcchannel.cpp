#include "qabstractgrpcchannel.h"

QAbstractGrpcChannel::QAbstractGrpcChannel(const QGrpcChannelOptions &options) : options(options) {}

QAbstractGrpcChannel::~QAbstractGrpcChannel() = default;
