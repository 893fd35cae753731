// A suite's process ends only once QtTest's watchdog thread has left it, however slowly that
// thread ends: the checks that run last at exit, such as LeakSanitizer's, must not see it half
// gone. The test makes the watchdog's exit slow and checks from the last exit handler.
#include "watchdog.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> slowed{false};

struct SlowExit
{
    ~SlowExit() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
};

// Runs on the watchdog thread, which is waiting for the test function's end: the thread_local
// is destroyed when the thread ends, before Qt releases the thread's own data.
void slowTheThreadsExit(int)
{
    thread_local SlowExit slowExit;
    static_cast<void>(&slowExit);
    slowed = true;
}

void checkAtExit()
{
    if (watchdogThreadId() != 0) {
        std::fputs("FAIL: QtTest's watchdog thread was still ending when the last exit handlers "
                   "ran\n",
                   stderr);
        std::_Exit(1);
    }
}

// Before every static object, so that this handler runs after all of them.
__attribute__((constructor(101))) void registerCheckAtExit()
{
    std::atexit(checkAtExit);
}

} // namespace

class TestHarness : public QObject
{
    Q_OBJECT

private slots:
    void watchdogHasLeftBeforeTheLastExitHandlers();
};

void TestHarness::watchdogHasLeftBeforeTheLastExitHandlers()
{
    const int watchdog = watchdogThreadId();
    QVERIFY2(watchdog != 0, "no QtTest watchdog thread to slow down");
    struct sigaction action = {};
    action.sa_handler = slowTheThreadsExit;
    QCOMPARE(sigaction(SIGUSR1, &action, nullptr), 0);
    QCOMPARE(syscall(SYS_tgkill, getpid(), watchdog, SIGUSR1), 0);
    QTRY_VERIFY(slowed.load());
}

QTEST_GUILESS_MAIN(TestHarness)
#include "tst_harness.moc"
