#ifndef PROTOCOLBENCHMARKS_H
#define PROTOCOLBENCHMARKS_H

#include <benchmark/benchmark.h>

// Runs the benchmarks that both programs share, under the same names, so that
// scripts/bench-protocol can pair them. `serialize` and `parse` take the benchmark state and a
// message and time one direction with the program's own classes.
template <typename LoginResponse, typename Settings, typename Serialize, typename Parse>
int runProtocolBenchmarks(int argc, char *argv[], const LoginResponse &loginResponse,
                          const Settings &settings, Serialize serialize, Parse parse)
{
    benchmark::RegisterBenchmark("serialize/LoginResponse",
                                 [=](benchmark::State &state) { serialize(state, loginResponse); });
    benchmark::RegisterBenchmark("parse/LoginResponse",
                                 [=](benchmark::State &state) { parse(state, loginResponse); });
    benchmark::RegisterBenchmark("serialize/Settings",
                                 [=](benchmark::State &state) { serialize(state, settings); });
    benchmark::RegisterBenchmark("parse/Settings",
                                 [=](benchmark::State &state) { parse(state, settings); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#endif
