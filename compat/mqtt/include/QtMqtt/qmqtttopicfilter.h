#pragma once

#include <QMetaType>
#include <QString>

class QDebug;

// An MQTT topic filter: a topic whose levels may be the wildcards "+" and a final "#".
class QMqttTopicFilter
{
public:
    QMqttTopicFilter(const QString &filter = QString());
    QMqttTopicFilter(const QLatin1String &filter);

    QString filter() const;
    void setFilter(const QString &filter);
    bool isValid() const;

    friend bool operator==(const QMqttTopicFilter &a, const QMqttTopicFilter &b)
    {
        return a.topicFilter == b.topicFilter;
    }
    friend bool operator!=(const QMqttTopicFilter &a, const QMqttTopicFilter &b)
    {
        return !(a == b);
    }

private:
    QString topicFilter;
};

QDebug operator<<(QDebug d, const QMqttTopicFilter &filter);

Q_DECLARE_METATYPE(QMqttTopicFilter)
