// Measures the status panel fed by a real mosquitto broker over TLS on loopback:
//  - the time from a publication by a second client to the new text of the players label
//    (median and 99th percentile),
//  - the time to absorb 10,000 QoS 0 messages (each stored and shown),
//  - the GUI thread's CPU time while connected and idle for 10 s,
//  - the GUI thread's CPU time for one message of 1 MiB on the players topic and on the info
//    line, from its arrival until the panel, shown, has laid it out and painted it.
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
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMqttSubscription>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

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

// Runs the event loop for 200 ms more: whatever the last event left posted (a layout, a paint)
// runs in that time, and the loop sleeps for the rest.
void settle()
{
    bool done = false;
    QTimer::singleShot(200, [&] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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

// Counts the paint events its label receives; the count moves before the label paints, so a
// caller sees it only once the event loop has returned from that paint.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

struct Large
{
    double meanThreadMs;
    double maxThreadMs;
    double meanUntilTextMs; // of the GUI thread's time, until the panel's slot had run
    double meanWallMs;
    const char *failure;
};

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

    // The window that shows the panel in part 4, fixed at the program's size with the panel in
    // the middle column as the program places it; made first, so that it goes last.
    QWidget window;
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
    const int burstReceived = received;

    // 3. Idle for 10 s, connected, with the publisher gone.
    publisher.reset();
    const Idle connected = idleTenSeconds();

    // 4. Messages of 1 MiB, the panel shown in a window: the GUI thread's time for each, from the
    // moment it starts to publish (the broker and the publisher run in other processes and threads)
    // until the label has painted the new text. Ten of each, alternating two texts.
    publisher = std::make_unique<Publisher>();
    if (!publisher->connectTo(broker.port(), "bench", "bench-password"))
        return fail(qPrintable(publisher->errorString()));
    window.setFixedSize(800, 450);
    auto *columns = new QGridLayout(&window);
    columns->addWidget(&panel, 0, 1);
    for (int column = 0; column < 3; ++column)
        columns->setColumnStretch(column, 1);
    window.show();
    if (!runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                  10000))
        return fail("the panel was never shown");
    auto *info = qobject_cast<QLabel *>(grid->itemAtPosition(5, 1)->widget());
    QMqttSubscription *user = panel.findChildren<QMqttSubscription *>().last();
    const auto large = [&](const char *topic, QMqttSubscription *subscription, QLabel *label,
                           const QString &suffix) -> Large {
        PaintCounter counter;
        label->installEventFilter(&counter);
        // Connected after the panel's own slot: the time once that slot has run, before the
        // label is laid out and painted.
        double handled = -1;
        QObject context;
        QObject::connect(subscription, &QMqttSubscription::messageReceived, &context,
                         [&] { handled = threadCpuSeconds(); });
        const QByteArray sentence = "Les joueurs de Morvessa attendent leur tour, patiemment. ";
        const int messages = 10;
        double total = 0;
        double worst = 0;
        double untilText = 0;
        double wall = 0;
        for (int i = 0; i < messages; ++i) {
            QByteArray payload =
                QByteArray::number(i % 2) + sentence.repeated(1024 * 1024 / sentence.size());
            payload.resize(1024 * 1024, '.');
            const QString text = QString::fromLatin1(payload) + suffix;
            const int paintsBefore = counter.paints;
            const Clock::time_point start = Clock::now();
            const double before = threadCpuSeconds();
            if (!publisher->publish(topic, payload, 0, false, false))
                return {0, 0, 0, 0, "a publication of 1 MiB failed"};
            if (!runUntil([&] { return label->text() == text; }, 30000))
                return {0, 0, 0, 0, "a message of 1 MiB never reached its label"};
            untilText += (handled - before) * 1000;
            if (!runUntil([&] { return counter.paints > paintsBefore; }, 30000))
                return {0, 0, 0, 0, "a label of 1 MiB was never painted"};
            wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            settle();
            const double ms = (threadCpuSeconds() - before) * 1000;
            total += ms;
            worst = std::max(worst, ms);
        }
        label->removeEventFilter(&counter);
        return {total / messages, worst, untilText / messages, wall / messages, nullptr};
    };
    const Large playersLarge = large(playersTopic, server, players, "/0");
    const Large infoLarge =
        large("morvstaging/users/bench/connect/remaining", user, info, QString());
    for (const Large &measured : {playersLarge, infoLarge}) {
        if (measured.failure)
            return fail(measured.failure);
    }

    const bool stillConnected = statuses == 1;
    std::printf("publication to label, %d QoS 0 publications: median %.3f ms (target <= 2 ms), "
                "p99 %.3f ms\n",
                rounds, median, p99);
    std::printf("%d QoS 0 messages absorbed in %.1f ms (target <= 500 ms), %d received, GUI "
                "thread busy %.1f ms of it; the publisher had handed them over after %.1f ms\n",
                burst, burstMs, burstReceived, burstCpuMs,
                std::chrono::duration<double, std::milli>(sentAt - burstStart).count());
    std::printf("idle 10 s connected: GUI thread CPU %.4f%% (target < 0.05%%), process %.4f%%, "
                "%d wakeups%s\n",
                connected.threadCpuPercent, connected.processCpuPercent, connected.wakeups,
                stillConnected ? "" : ", the connection was lost");
    std::printf("idle 10 s before the panel existed: GUI thread CPU %.4f%%, process %.4f%%, "
                "%d wakeups\n",
                baseline.threadCpuPercent, baseline.processCpuPercent, baseline.wakeups);
    const auto printLarge = [](const char *where, const Large &measured) {
        std::printf("1 MiB on %s, shown and painted: GUI thread %.1f ms a message (worst %.1f ms), "
                    "%.1f ms of it until the panel's slot had run; %.1f ms from publication to "
                    "paint\n",
                    where, measured.meanThreadMs, measured.maxThreadMs, measured.meanUntilTextMs,
                    measured.meanWallMs);
    };
    printLarge("the players topic", playersLarge);
    printLarge("the info line", infoLarge);
    std::printf("log.txt: %lld bytes written through the program's message handler\n",
                static_cast<long long>(QFileInfo(QStringLiteral("log.txt")).size()));
    return 0;
}
