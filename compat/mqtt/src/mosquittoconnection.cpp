#include "mosquittoconnection.h"
#include "socketprobe.h"

#include <QSocketNotifier>

#include <mosquitto.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

SSL *sslOf(mosquitto *handle)
{
    return handle ? static_cast<SSL *>(mosquitto_ssl_get(handle)) : nullptr;
}

QMqttClient::ClientError errorFor(int libraryError)
{
    switch (libraryError) {
    case MOSQ_ERR_KEEPALIVE:
        return QMqttClient::ServerUnavailable;
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_CONN_REFUSED: // a refusal code MQTT does not know
        return QMqttClient::ProtocolViolation;
    default:
        return QMqttClient::TransportInvalid;
    }
}

} // namespace

void MosquittoConnection::HandleFree::operator()(mosquitto *handle) const
{
    mosquitto_destroy(handle);
}

MosquittoConnection::MosquittoConnection(const Settings &connectionSettings,
                                         TlsContext::Pointer tlsContext, Owner &client,
                                         QObject *parent)
    : QObject(parent), settings(connectionSettings), tls(std::move(tlsContext)), owner(client)
{
    keepAliveTimer.setSingleShot(true);
    keepAliveTimer.setTimerType(Qt::PreciseTimer);
    connect(&keepAliveTimer, &QTimer::timeout, this, &MosquittoConnection::keepAliveDue);
}

MosquittoConnection::~MosquittoConnection()
{
    release();
}

void MosquittoConnection::open(const QList<QHostAddress> &candidates, quint16 brokerPort)
{
    addresses = candidates;
    port = brokerPort;
    tryNextAddress();
}

void MosquittoConnection::close()
{
    if (current == State::Closed)
        return;
    if (current == State::Active)
        mosquitto_disconnect(handle.get()); // written at once unless the socket is full
    release();
}

int MosquittoConnection::subscribe(const QByteArray &filter, int qos)
{
    if (current != State::Active)
        return -1;
    int messageId = -1;
    const int result = mosquitto_subscribe(handle.get(), &messageId, filter.constData(), qos);
    afterLibraryCall();
    return result == MOSQ_ERR_SUCCESS ? messageId : -1;
}

void MosquittoConnection::tryNextAddress()
{
    release();
    if (addresses.isEmpty()) {
        fail(QMqttClient::TransportInvalid);
        return;
    }
    const QByteArray address = addresses.takeFirst().toString().toLatin1();

    initLibrary();
    handle.reset(mosquitto_new(
        settings.clientId.isEmpty() ? nullptr : settings.clientId.constData(), true, this));
    if (!handle) {
        fail(QMqttClient::TransportInvalid);
        return;
    }
    mosquitto *h = handle.get();
    mosquitto_connect_callback_set(h, onConnect);
    mosquitto_disconnect_callback_set(h, onDisconnect);
    mosquitto_subscribe_callback_set(h, onSubscribe);
    mosquitto_message_callback_set(h, onMessage);
    mosquitto_int_option(h, MOSQ_OPT_PROTOCOL_VERSION,
                         settings.protocolLevel == 3 ? MQTT_PROTOCOL_V31 : MQTT_PROTOCOL_V311);
    // Without it every QoS 2 step waits for a delayed acknowledgement.
    mosquitto_int_option(h, MOSQ_OPT_TCP_NODELAY, 1);
    // Our own context and nothing of libmosquitto's: it would check no host name with it.
    mosquitto_void_option(h, MOSQ_OPT_SSL_CTX, tls.get());
    mosquitto_int_option(h, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (!settings.username.isNull()) {
        mosquitto_username_pw_set(h, settings.username.constData(),
                                  settings.password.isNull() ? nullptr
                                                             : settings.password.constData());
    }

    current = State::TcpConnecting;
    // An address, so no blocking name look-up happens in here.
    if (mosquitto_connect_async(h, address.constData(), port, settings.keepAlive) !=
        MOSQ_ERR_SUCCESS) {
        tryNextAddress();
        return;
    }
    lastHeard = lastSpoke = Clock::now();
    bytesIn = bytesOut = 0;
    watchSocket();
    afterLibraryCall();
    scheduleKeepAlive();
    // A refusal can come inside the connect call, before the notifiers watch the socket, and
    // Windows tells a notifier only of what happens after it: look once from the event loop.
    QMetaObject::invokeMethod(this, &MosquittoConnection::firstLook, Qt::QueuedConnection);
}

void MosquittoConnection::firstLook()
{
    if (current != State::TcpConnecting && current != State::TlsHandshake)
        return; // the notifiers took it further, or it is closed
    socketFailed();
    owner.stepEnded();
}

// Until the TCP connection stands, and while the TLS handshake runs, libmosquitto sees neither a
// refused nor a closed socket: it would go on trying for ever. Look at the socket first.
bool MosquittoConnection::socketFailed()
{
    const SocketProbe::Look socket = SocketProbe::look(watchedSocket);
    if (socket.failed) {
        if (current == State::TcpConnecting)
            tryNextAddress();
        else
            fail(QMqttClient::TransportInvalid);
        return true;
    }
    if (current == State::TcpConnecting && socket.writable)
        current = State::TlsHandshake;
    return false;
}

void MosquittoConnection::readable()
{
    if (current == State::Closed)
        return; // a continuation queued before the connection went
    if (current == State::TcpConnecting || current == State::TlsHandshake) {
        if (!socketFailed()) {
            mosquitto_loop_read(handle.get(), 1);
            afterLibraryCall();
        }
        return owner.stepEnded();
    }
    // libmosquitto reads one packet per call. Read on while a packet may be complete, rather
    // than go through the event loop for each message; after a bounded round, let other events
    // in first.
    for (int round = 0; round < 64; ++round) {
        if (current == State::AwaitingConnack && connackMalformed()) {
            fail(QMqttClient::ProtocolViolation);
            return owner.stepEnded();
        }
        mosquitto_loop_read(handle.get(), 1);
        afterLibraryCall();
        if (current == State::Closed || !moreToRead())
            return owner.stepEnded();
    }
    QMetaObject::invokeMethod(this, &MosquittoConnection::readable, Qt::QueuedConnection);
    owner.stepEnded();
}

// Whether a read can get further now. OpenSSL reads ahead, so the socket may look idle while it
// holds whole records; but what it holds may also be part of a record whose rest has not come,
// and then nothing can be read until the socket has more.
bool MosquittoConnection::moreToRead() const
{
    SSL *ssl = sslOf(handle.get());
    if (ssl && SSL_pending(ssl) > 0)
        return true;
    if (ssl && SSL_has_pending(ssl)) {
        char byte;
        const int peeked = SSL_peek(ssl, &byte, 1);
        const int error = peeked > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, peeked);
        ERR_clear_error();
        // Anything but "wants more bytes" (data, an alert, a close) is for the next read to meet.
        return error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
    }
    return SocketProbe::readable(watchedSocket);
}

// The broker's first packet must be a CONNACK of two bytes. libmosquitto takes any packet that
// starts like one, whatever its length, and refuses others only once they are whole.
bool MosquittoConnection::connackMalformed() const
{
    SSL *ssl = sslOf(handle.get());
    unsigned char start[2];
    const int peeked = ssl ? SSL_peek(ssl, start, sizeof start) : 0;
    if (peeked <= 0) {
        ERR_clear_error();
        return false; // nothing yet, or a failure for the read to meet
    }
    return start[0] != 0x20 || (peeked == 2 && start[1] != 0x02);
}

void MosquittoConnection::writable()
{
    if (current == State::Closed)
        return;
    if (current == State::TcpConnecting || current == State::TlsHandshake) {
        if (!socketFailed()) {
            mosquitto_loop_read(handle.get(), 1); // the handshake goes on from the read step only
            afterLibraryCall();
        }
    } else {
        mosquitto_loop_write(handle.get(), 1);
        afterLibraryCall();
    }
    owner.stepEnded();
}

// libmosquitto pings once the link has been quiet for the interval and gives up when the answer
// is an interval late: two intervals of silence. A broker gives up on a client after one and a
// half; so does this side.
void MosquittoConnection::keepAliveDue()
{
    if (current == State::Closed)
        return;
    const auto patience = std::chrono::seconds(settings.keepAlive) * 3 / 2;
    if (Clock::now() - lastHeard >= patience) {
        fail(QMqttClient::ServerUnavailable);
    } else {
        mosquitto_loop_misc(handle.get()); // the ping, when it is due
        afterLibraryCall();
        scheduleKeepAlive();
    }
    owner.stepEnded();
}

void MosquittoConnection::scheduleKeepAlive()
{
    if (settings.keepAlive <= 0 || current == State::Closed)
        return;
    const auto now = Clock::now();
    const auto interval = std::chrono::seconds(settings.keepAlive);
    const auto deadline = lastHeard + interval * 3 / 2;
    // libmosquitto counts whole seconds: a second later it surely finds its ping due.
    const auto pingDue = std::min(lastHeard, lastSpoke) + interval + std::chrono::seconds(1);
    const auto next = pingDue > now ? std::min(pingDue, deadline) : deadline;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    keepAliveTimer.start(int(qMax<qint64>(0, wait.count())));
}

// What went over the wire, from the TLS layer's counts of the socket's bytes.
void MosquittoConnection::noteTraffic()
{
    SSL *ssl = sslOf(handle.get());
    if (!ssl)
        return;
    const quint64 in = BIO_number_read(SSL_get_rbio(ssl));
    const quint64 out = BIO_number_written(SSL_get_wbio(ssl));
    if (in == bytesIn && out == bytesOut)
        return;
    const auto now = Clock::now();
    if (in != bytesIn)
        lastHeard = now;
    if (out != bytesOut)
        lastSpoke = now;
    bytesIn = in;
    bytesOut = out;
}

void MosquittoConnection::afterLibraryCall()
{
    if (current == State::Closed)
        return;
    noteTraffic();
    // A broker that answers at once sees the handshake through inside the connect call, before
    // any notifier has fired: its CONNACK, and after a refusal its hang-up, may be waiting
    // already. They are for the read step, not for the handshake's look at the socket.
    if (current == State::TcpConnecting || current == State::TlsHandshake) {
        const SSL *ssl = sslOf(handle.get());
        if (ssl && SSL_is_init_finished(ssl))
            current = State::AwaitingConnack;
    }
    deliverEvents();
    if (current == State::Closed)
        return;
    // A failed handshake closes the socket and calls nothing back.
    const int socket = mosquitto_socket(handle.get());
    if (socket < 0) {
        fail(QMqttClient::TransportInvalid);
        return;
    }
    if (socket != watchedSocket)
        watchSocket();
    updateWriteNotifier();
}

void MosquittoConnection::deliverEvents()
{
    while (!events.isEmpty() && current != State::Closed) {
        Event event = events.takeFirst();
        switch (event.kind) {
        case Event::Lost:
            fail(event.reason);
            break;
        case Event::Accepted:
            current = State::Active;
            owner.connectionEvent(std::move(event));
            break;
        case Event::SubscriptionAnswered:
        case Event::MessageArrived:
            owner.connectionEvent(std::move(event));
            break;
        }
    }
}

void MosquittoConnection::watchSocket()
{
    unwatchSocket();
    watchedSocket = mosquitto_socket(handle.get());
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
    bool wanted = false;
    switch (current) {
    case State::TcpConnecting:
        wanted = true;
        break;
    case State::TlsHandshake: {
        const SSL *ssl = sslOf(handle.get());
        wanted = ssl && SSL_want_write(ssl);
        break;
    }
    case State::AwaitingConnack:
    case State::Active:
        wanted = mosquitto_want_write(handle.get());
        break;
    case State::Closed:
        break;
    }
    writeNotifier->setEnabled(wanted);
}

void MosquittoConnection::fail(QMqttClient::ClientError reason)
{
    release();
    owner.connectionEvent({Event::Lost, reason, 0, 0, {}, {}});
}

void MosquittoConnection::release()
{
    current = State::Closed;
    unwatchSocket();
    keepAliveTimer.stop();
    handle.reset();
    events.clear();
}

void MosquittoConnection::onConnect(mosquitto *, void *self, int code)
{
    Event event{Event::Accepted, QMqttClient::NoError, 0, 0, {}, {}};
    if (code != 0) {
        event.kind = Event::Lost;
        event.reason = code >= 1 && code <= 5 ? QMqttClient::ClientError(code)
                                              : QMqttClient::ProtocolViolation;
    }
    static_cast<MosquittoConnection *>(self)->events.append(event);
}

void MosquittoConnection::onDisconnect(mosquitto *, void *self, int error)
{
    static_cast<MosquittoConnection *>(self)->events.append(
        {Event::Lost, errorFor(error), 0, 0, {}, {}});
}

void MosquittoConnection::onSubscribe(mosquitto *, void *self, int messageId, int count,
                                      const int *granted)
{
    static_cast<MosquittoConnection *>(self)->events.append({Event::SubscriptionAnswered,
                                                             QMqttClient::NoError,
                                                             messageId,
                                                             count > 0 ? granted[0] : 0x80,
                                                             {},
                                                             {}});
}

void MosquittoConnection::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<MosquittoConnection *>(self)->events.append(
        {Event::MessageArrived, QMqttClient::NoError, 0, message->qos, QByteArray(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen)});
}
