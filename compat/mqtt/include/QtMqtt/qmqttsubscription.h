/*
 * Declares the object a client hands out for each subscription: the filter, its UTF-8 bytes, the
 * requested QoS, a request id and a state that moves through pending steps. Only the client's
 * private class can construct it or change its fields. Users read the state, topic and QoS, and
 * listen for state changes and arriving messages.
 */
#pragma once

#include "qmqttmessage.h"
#include "qmqtttopicfilter.h"

#include <QObject>

class QMqttClient;

// One subscription of a client. The client creates and owns it.
class QMqttSubscription : public QObject
{
    Q_OBJECT

public:
    enum SubscriptionState {
        Unsubscribed = 0,
        SubscriptionPending,
        Subscribed,
        UnsubscriptionPending,
        Error
    };
    Q_ENUM(SubscriptionState)

    ~QMqttSubscription() override;

    SubscriptionState state() const { return subscriptionState; }
    QMqttTopicFilter topic() const { return topicFilter; }
    quint8 qos() const { return subscriptionQos; }

signals:
    void stateChanged(QMqttSubscription::SubscriptionState state);
    void messageReceived(QMqttMessage msg);

private:
    friend class QMqttClientPrivate;
    QMqttSubscription(const QMqttTopicFilter &filter, quint8 qos, QMqttClient *client);

    QMqttTopicFilter topicFilter;
    QByteArray filterUtf8; // what libmosquitto matches against
    quint8 subscriptionQos;
    // -1 until a request id is stored; the connection's subscribe also returns -1 when it sent no
    // request.
    int messageId = -1;
    SubscriptionState subscriptionState = Unsubscribed;
};
