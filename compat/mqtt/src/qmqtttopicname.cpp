/*
 * Holds an MQTT topic name as text; isValid() refuses it for the same two reasons as a filter,
 * then asks libmosquitto's publish-topic check.
 */
#include "qmqtttopicname.h"

#include <QDebug>

#include <mosquitto.h>

QMqttTopicName::QMqttTopicName(const QString &name) : topicName(name) {}

QMqttTopicName::QMqttTopicName(const QLatin1String &name) : topicName(name) {}

QString QMqttTopicName::name() const
{
    return topicName;
}

void QMqttTopicName::setName(const QString &name)
{
    topicName = name;
}

bool QMqttTopicName::isValid() const
{
    if (topicName.isEmpty() || topicName.contains(QChar::Null))
        return false;
    const QByteArray utf8 = topicName.toUtf8();
    // The publish check, unlike the subscribe one, refuses the wildcards + and #, which a name may
    // not hold.
    return mosquitto_pub_topic_check2(utf8.constData(), size_t(utf8.size())) == MOSQ_ERR_SUCCESS;
}

QDebug operator<<(QDebug d, const QMqttTopicName &name)
{
    QDebugStateSaver saver(d);
    d.nospace() << "QMqttTopicName(" << name.name() << ')';
    return d;
}
