#include "qmqttsubscription.h"

#include "qmqttclient.h"
#include "qmqttclient_p.h"

QMqttSubscription::QMqttSubscription(const QMqttTopicFilter &filter, quint8 qos,
                                     QMqttClient *client)
    : QObject(client), topicFilter(filter), filterUtf8(filter.filter().toUtf8()),
      subscriptionQos(qos)
{
}

QMqttSubscription::~QMqttSubscription()
{
    // Null while the client itself is going: it no longer delivers then.
    if (auto *client = qobject_cast<QMqttClient *>(parent()))
        client->d->subscriptions.removeOne(this);
}
