/*
 * Base of every channel: it only keeps the options it was built with.
 */
#include "qabstractgrpcchannel.h"

QAbstractGrpcChannel::QAbstractGrpcChannel(const QGrpcChannelOptions &channelOptions)
    : options(channelOptions)
{
}

QAbstractGrpcChannel::~QAbstractGrpcChannel() = default;
