#include "mosquittoconnection.h"

#include <QPointer>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <mutex>
#include <poll.h>

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MosquittoConnection::MosquittoConnection(const Settings &settings, ssl_ctx_st *tls, QObject *parent)
    : QObject(parent), settings(settings), tls(tls)
{
    SSL_CTX_up_ref(tls);
    // libmosquitto's housekeeping is the keep-alive alone: a PINGREQ once the connection has
    // been quiet for the interval, and giving up when the answer is an interval late. A quarter
    // of it keeps the ping well within the broker's one and a half intervals, and an idle
    // connection from waking the program every second.
    housekeepingTimer.setInterval(qBound(1, settings.keepAlive / 4, 15) * 1000);
    connect(&housekeepingTimer, &QTimer::timeout, this, &MosquittoConnection::housekeeping);
}

MosquittoConnection::~MosquittoConnection()
{
    closed = true;
    releaseHandle();
    SSL_CTX_free(tls);
}

void MosquittoConnection::open(const QList<QHostAddress> &candidates, quint16 brokerPort)
{
    addresses = candidates;
    port = brokerPort;
    tryNextAddress();
}

void MosquittoConnection::close()
{
    if (closed)
        return;
    closed = true;
    if (handle && active)
        mosquitto_disconnect(handle); // written at once unless the socket is full
    releaseHandle();
}

int MosquittoConnection::subscribe(const QByteArray &filter, int qos)
{
    if (closed || !active)
        return -1;
    int messageId = -1;
    const int result = mosquitto_subscribe(handle, &messageId, filter.constData(), qos);
    afterCall();
    return result == MOSQ_ERR_SUCCESS ? messageId : -1;
}

void MosquittoConnection::tryNextAddress()
{
    releaseHandle();
    if (addresses.isEmpty()) {
        fail(QMqttClient::TransportInvalid);
        return;
    }
    const QByteArray address = addresses.takeFirst().toString().toLatin1();

    initLibrary();
    handle = mosquitto_new(settings.clientId.isEmpty() ? nullptr : settings.clientId.constData(),
                           true, this);
    if (!handle) {
        fail(QMqttClient::TransportInvalid);
        return;
    }
    mosquitto_connect_callback_set(handle, onConnect);
    mosquitto_disconnect_callback_set(handle, onDisconnect);
    mosquitto_subscribe_callback_set(handle, onSubscribe);
    mosquitto_message_callback_set(handle, onMessage);
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION,
                         settings.protocolLevel == 3 ? MQTT_PROTOCOL_V31 : MQTT_PROTOCOL_V311);
    // Without it every QoS 2 step waits for a delayed acknowledgement.
    mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1);
    // Our own context and nothing of libmosquitto's: it would check no host name with it.
    mosquitto_void_option(handle, MOSQ_OPT_SSL_CTX, tls);
    mosquitto_int_option(handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (!settings.username.isNull()) {
        mosquitto_username_pw_set(handle, settings.username.constData(),
                                  settings.password.isNull() ? nullptr
                                                             : settings.password.constData());
    }

    tcpUp = false;
    // An address, so no blocking name look-up happens in here.
    if (mosquitto_connect_async(handle, address.constData(), port, settings.keepAlive) !=
        MOSQ_ERR_SUCCESS) {
        tryNextAddress();
        return;
    }
    watchSocket();
    if (settings.keepAlive > 0)
        housekeepingTimer.start();
    afterCall();
}

bool MosquittoConnection::handshaking() const
{
    const auto *ssl = static_cast<const SSL *>(mosquitto_ssl_get(handle));
    return !ssl || !SSL_is_init_finished(ssl);
}

// While the TLS handshake runs, libmosquitto sees neither a refused nor a closed socket: it
// would go on trying for ever. Look at the socket first.
bool MosquittoConnection::socketFailed()
{
    pollfd descriptor{watchedSocket, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&descriptor, 1, 0) < 0)
        return false;
    if (descriptor.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) {
        if (tcpUp)
            fail(QMqttClient::TransportInvalid);
        else
            tryNextAddress();
        return true;
    }
    if (descriptor.revents & POLLOUT)
        tcpUp = true;
    return false;
}

void MosquittoConnection::readable()
{
    if (closed)
        return; // a continuation queued before the connection went
    if (handshaking()) {
        if (!socketFailed()) {
            mosquitto_loop_read(handle, 1);
            afterCall();
        }
        return;
    }
    // libmosquitto reads one packet per call. Read on while more is waiting, in OpenSSL's
    // buffer or on the socket, rather than go through the event loop for each message; after a
    // bounded round, let other events in first.
    QPointer<MosquittoConnection> self(this);
    for (int round = 0; round < 64; ++round) {
        mosquitto_loop_read(handle, 1);
        afterCall();
        if (!self || closed || !moreToRead())
            return;
    }
    QMetaObject::invokeMethod(this, &MosquittoConnection::readable, Qt::QueuedConnection);
}

// OpenSSL reads ahead: records it holds already make the socket look idle.
bool MosquittoConnection::moreToRead() const
{
    const auto *ssl = static_cast<const SSL *>(mosquitto_ssl_get(handle));
    if (ssl && SSL_has_pending(ssl))
        return true;
    pollfd descriptor{watchedSocket, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN);
}

void MosquittoConnection::writable()
{
    if (handshaking()) {
        if (socketFailed())
            return;
        mosquitto_loop_read(handle, 1); // the handshake goes on from the read step only
    } else {
        mosquitto_loop_write(handle, 1);
    }
    afterCall();
}

void MosquittoConnection::housekeeping()
{
    mosquitto_loop_misc(handle);
    afterCall();
}

void MosquittoConnection::afterCall()
{
    if (closed)
        return;
    if (!draining) {
        draining = true;
        QPointer<MosquittoConnection> self(this);
        while (!events.isEmpty()) {
            const Event event = events.takeFirst();
            switch (event.kind) {
            case Event::Connack:
                if (event.code == 0) {
                    active = true;
                    emit accepted();
                } else {
                    refusal = event.code;
                }
                break;
            case Event::Suback:
                emit subscriptionAnswered(event.code, event.qos);
                break;
            case Event::Message:
                emit messageArrived(event.topic, event.payload, event.qos);
                break;
            case Event::Disconnect:
                fail(reason(event.code));
                break;
            }
            if (!self || closed)
                return;
        }
        draining = false;
    }
    // A failed handshake closes the socket and calls nothing back.
    if (mosquitto_socket(handle) < 0) {
        fail(QMqttClient::TransportInvalid);
        return;
    }
    if (mosquitto_socket(handle) != watchedSocket)
        watchSocket();
    updateWriteNotifier();
}

QMqttClient::ClientError MosquittoConnection::reason(int error) const
{
    switch (error) {
    case MOSQ_ERR_CONN_REFUSED:
        return refusal >= 1 && refusal <= 5 ? QMqttClient::ClientError(refusal)
                                            : QMqttClient::ProtocolViolation;
    case MOSQ_ERR_KEEPALIVE:
        return QMqttClient::ServerUnavailable;
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
        return QMqttClient::ProtocolViolation;
    default:
        return QMqttClient::TransportInvalid;
    }
}

void MosquittoConnection::watchSocket()
{
    unwatchSocket();
    watchedSocket = mosquitto_socket(handle);
    if (watchedSocket < 0)
        return;
    // New notifiers for every socket: the number may be the same, the socket is not.
    readNotifier = new QSocketNotifier(watchedSocket, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &MosquittoConnection::readable);
    writeNotifier = new QSocketNotifier(watchedSocket, QSocketNotifier::Write, this);
    connect(writeNotifier, &QSocketNotifier::activated, this, &MosquittoConnection::writable);
}

void MosquittoConnection::unwatchSocket()
{
    for (QSocketNotifier *notifier : {readNotifier, writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater(); // it may be the one whose signal runs now
        }
    }
    readNotifier = writeNotifier = nullptr;
    watchedSocket = -1;
}

void MosquittoConnection::updateWriteNotifier()
{
    if (!writeNotifier)
        return;
    bool wanted;
    if (handshaking()) {
        const auto *ssl = static_cast<const SSL *>(mosquitto_ssl_get(handle));
        wanted = !tcpUp || (ssl && SSL_want_write(ssl));
    } else {
        wanted = mosquitto_want_write(handle);
    }
    writeNotifier->setEnabled(wanted);
}

void MosquittoConnection::fail(QMqttClient::ClientError why)
{
    closed = true;
    releaseHandle();
    emit lost(why);
}

void MosquittoConnection::releaseHandle()
{
    unwatchSocket();
    housekeepingTimer.stop();
    if (handle) {
        mosquitto_destroy(handle);
        handle = nullptr;
    }
    events.clear();
    active = false;
    refusal = 0;
}

void MosquittoConnection::onConnect(mosquitto *, void *self, int code)
{
    static_cast<MosquittoConnection *>(self)->events.append({Event::Connack, code, 0, {}, {}});
}

void MosquittoConnection::onDisconnect(mosquitto *, void *self, int error)
{
    static_cast<MosquittoConnection *>(self)->events.append({Event::Disconnect, error, 0, {}, {}});
}

void MosquittoConnection::onSubscribe(mosquitto *, void *self, int messageId, int count,
                                      const int *granted)
{
    static_cast<MosquittoConnection *>(self)->events.append(
        {Event::Suback, messageId, count > 0 ? granted[0] : 0x80, {}, {}});
}

void MosquittoConnection::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<MosquittoConnection *>(self)->events.append(
        {Event::Message, 0, message->qos, QByteArray(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen)});
}
