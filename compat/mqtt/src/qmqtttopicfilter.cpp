/*
 * Holds an MQTT subscription filter as text; isValid() judges it by its UTF-8 bytes, and the debug
 * operator prints it as QMqttTopicFilter(text).
 */
#include "qmqtttopicfilter.h"

#include <QDebug>

#include <mosquitto.h>

QMqttTopicFilter::QMqttTopicFilter(const QString &filter) : topicFilter(filter) {}

QMqttTopicFilter::QMqttTopicFilter(const QLatin1String &filter) : topicFilter(filter) {}

QString QMqttTopicFilter::filter() const
{
    return topicFilter;
}

void QMqttTopicFilter::setFilter(const QString &filter)
{
    topicFilter = filter;
}

bool QMqttTopicFilter::isValid() const
{
    // An empty filter, or one holding U+0000, fails before libmosquitto is asked.
    if (topicFilter.isEmpty() || topicFilter.contains(QChar::Null))
        return false;
    const QByteArray utf8 = topicFilter.toUtf8();
    // The byte count goes with the pointer, so the subscribe check sees the whole filter,
    // wildcards included.
    return mosquitto_sub_topic_check2(utf8.constData(), size_t(utf8.size())) == MOSQ_ERR_SUCCESS;
}

QDebug operator<<(QDebug d, const QMqttTopicFilter &filter)
{
    QDebugStateSaver saver(d);
    d.nospace() << "QMqttTopicFilter(" << filter.filter() << ')';
    return d;
}
