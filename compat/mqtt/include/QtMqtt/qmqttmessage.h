/*
 * A value holding one message's topic, payload and QoS. Only the client's private class can fill
 * one in; a default one has an empty topic, an empty payload and QoS 0. The meta-type declaration
 * lets it be held in a QVariant.
 */
#pragma once

#include "qmqtttopicname.h"

#include <QByteArray>
#include <QMetaType>

// One application message as it arrived on a subscription.
class QMqttMessage
{
public:
    QMqttMessage() = default;

    QMqttTopicName topic() const { return messageTopic; }
    QByteArray payload() const { return messagePayload; }
    quint8 qos() const { return messageQos; }

    // Two messages are equal only when topic, payload and QoS all match.
    friend bool operator==(const QMqttMessage &a, const QMqttMessage &b)
    {
        return a.messageTopic == b.messageTopic && a.messagePayload == b.messagePayload &&
               a.messageQos == b.messageQos;
    }
    friend bool operator!=(const QMqttMessage &a, const QMqttMessage &b) { return !(a == b); }

private:
    friend class QMqttClientPrivate;
    QMqttMessage(const QMqttTopicName &topic, const QByteArray &payload, quint8 qos)
        : messageTopic(topic), messagePayload(payload), messageQos(qos)
    {
    }

    QMqttTopicName messageTopic;
    QByteArray messagePayload;
    quint8 messageQos = 0;
};

Q_DECLARE_METATYPE(QMqttMessage)
