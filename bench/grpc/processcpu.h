#pragma once

#include <sys/resource.h>

// CPU time (user and system, all threads) this process has used, in microseconds: what a client
// costs on its own, apart from the backend it calls.
inline double processCpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval &t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Calls in flight at once on one channel in the concurrent benchmark.
constexpr int callsInFlight = 200;
