/*
 * A value type around a topic name string, with a validity check, comparison, debug output and a
 * meta-type declaration.
 */
#pragma once

#include <QMetaType>
#include <QString>

class QDebug;

// An MQTT topic name: the levels of a published topic, without wildcards.
class QMqttTopicName
{
public:
    QMqttTopicName(const QString &name = QString());
    QMqttTopicName(const QLatin1String &name);

    QString name() const;
    void setName(const QString &name);
    bool isValid() const;

    // Comparison is on the exact string, so names that differ only in case or in a trailing slash
    // are different topics.
    friend bool operator==(const QMqttTopicName &a, const QMqttTopicName &b)
    {
        return a.topicName == b.topicName;
    }
    friend bool operator!=(const QMqttTopicName &a, const QMqttTopicName &b) { return !(a == b); }

private:
    QString topicName;
};

QDebug operator<<(QDebug d, const QMqttTopicName &name);

Q_DECLARE_METATYPE(QMqttTopicName)
