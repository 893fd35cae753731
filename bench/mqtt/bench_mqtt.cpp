// Measures the status panel fed by a real mosquitto broker over TLS on loopback:
//  - the time from a publication by a second client to the new text of the players label
//    (median and 99th percentile),
//  - the time to absorb 10,000 QoS 0 messages (each stored and shown),
//  - the GUI thread's CPU time while connected and idle for 10 s.
// The panel logs every message it receives; here, as in the program, each of those lines goes
// through the program's own message handler into log.txt (in a temporary folder).
// The broker listens on the panel's fixed port 60236: run it while no test suite does.

#include "broker.h"
#include "publisher.h"
#include "startup.h"
#include "status.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMqttSubscription>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

const char *const playersTopic = "morvstaging/server/online/players";

using Clock = std::chrono::steady_clock;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_mqtt: %s\n", what);
    return 1;
}

// Runs the event loop until done() holds or the time is up.
bool runUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Idle
{
    double threadCpuPercent;
    double processCpuPercent;
    int wakeups;
};

// Ten seconds of the event loop with nothing to do but what the program itself keeps running.
Idle idleTenSeconds()
{
    int wakeups = 0;
    QObject counter;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     &counter, [&] { ++wakeups; });
    const double threadBefore = threadCpuSeconds();
    const double processBefore = processCpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(10000, &idle, &QEventLoop::quit);
    idle.exec();
    return {(threadCpuSeconds() - threadBefore) * 10.0,
            (processCpuSeconds() - processBefore) * 10.0, wakeups};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return fail("no temporary folder");
    openLog();
    QApplication app(argc, argv);

    Broker broker;
    broker.addUser("bench", "bench-password");
    if (!broker.start(60236))
        return fail(qPrintable(broker.errorString()));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QSslCertificate::fromPath(Broker::caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    // The same ten seconds before the panel exists: what this machine charges any idle Qt
    // program with a child process, to set the figure below against.
    const Idle baseline = idleTenSeconds();

    Status panel(nullptr);
    int statuses = 0;
    QObject::connect(&panel, &Status::status, &panel, [&] { ++statuses; });
    panel.connectToBroker("bench-client", "bench", "bench-password");
    if (!runUntil([&] { return panel.findChildren<QMqttSubscription *>().size() == 2; }, 10000))
        return fail("the panel did not connect");
    QMqttSubscription *server = panel.findChildren<QMqttSubscription *>().first();
    if (!runUntil([&] { return server->state() == QMqttSubscription::Subscribed; }, 10000))
        return fail("no subscription");
    auto *grid = qobject_cast<QGridLayout *>(panel.layout());
    auto *players = qobject_cast<QLabel *>(grid->itemAtPosition(2, 2)->widget());

    // Connected after the panel's own slot, so it runs once the label has its new text.
    QString expected;
    Clock::time_point shownAt;
    bool shown = false;
    QObject::connect(server, &QMqttSubscription::messageReceived, &panel, [&] {
        if (players->text() == expected) {
            shownAt = Clock::now();
            shown = true;
        }
    });

    auto publisher = std::make_unique<Publisher>();
    if (!publisher->connectTo(broker.port(), "bench", "bench-password"))
        return fail(qPrintable(publisher->errorString()));

    // 1. Latency, one publication at a time.
    const int rounds = 2000;
    std::vector<double> latencies;
    latencies.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const QByteArray payload = QByteArray::number(i);
        expected = QString::fromLatin1(payload) + "/0";
        shown = false;
        const Clock::time_point publishedAt = Clock::now();
        if (!publisher->publish(playersTopic, payload, 0, false, false))
            return fail("publication failed");
        if (!runUntil([&] { return shown; }, 5000))
            return fail("a publication never reached the label");
        latencies.push_back(
            std::chrono::duration<double, std::milli>(shownAt - publishedAt).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    const double p99 = latencies[latencies.size() * 99 / 100];

    // 2. 10,000 QoS 0 messages from another thread, absorbed by the panel's event loop.
    const int burst = 10000;
    expected = QString::number(burst - 1) + "/0";
    shown = false;
    int received = 0;
    QObject::connect(server, &QMqttSubscription::messageReceived, &panel, [&] { ++received; });
    const Clock::time_point burstStart = Clock::now();
    const double burstCpuBefore = threadCpuSeconds();
    Clock::time_point sentAt;
    std::thread sender([&] {
        for (int i = 0; i < burst; ++i)
            publisher->publish(playersTopic, QByteArray::number(i), 0, false, false);
        sentAt = Clock::now();
    });
    const bool absorbed = runUntil([&] { return shown; }, 30000);
    const double burstCpuMs = (threadCpuSeconds() - burstCpuBefore) * 1000;
    sender.join();
    if (!absorbed)
        return fail("the burst did not arrive whole");
    const double burstMs = std::chrono::duration<double, std::milli>(shownAt - burstStart).count();

    // 3. Idle for 10 s, connected, with the publisher gone.
    publisher.reset();
    const Idle connected = idleTenSeconds();

    const bool stillConnected = statuses == 1;
    std::printf("publication to label, %d QoS 0 publications: median %.3f ms (target <= 2 ms), "
                "p99 %.3f ms\n",
                rounds, median, p99);
    std::printf("%d QoS 0 messages absorbed in %.1f ms (target <= 500 ms), %d received, GUI "
                "thread busy %.1f ms of it; the publisher had handed them over after %.1f ms\n",
                burst, burstMs, received, burstCpuMs,
                std::chrono::duration<double, std::milli>(sentAt - burstStart).count());
    std::printf("idle 10 s connected: GUI thread CPU %.4f%% (target < 0.05%%), process %.4f%%, "
                "%d wakeups%s\n",
                connected.threadCpuPercent, connected.processCpuPercent, connected.wakeups,
                stillConnected ? "" : ", the connection was lost");
    std::printf("idle 10 s before the panel existed: GUI thread CPU %.4f%%, process %.4f%%, "
                "%d wakeups\n",
                baseline.threadCpuPercent, baseline.processCpuPercent, baseline.wakeups);
    std::printf("log.txt: %lld bytes written through the program's message handler\n",
                static_cast<long long>(QFileInfo(QStringLiteral("log.txt")).size()));
    return 0;
}
