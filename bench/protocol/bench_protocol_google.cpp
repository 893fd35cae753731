// The benchmarks of bench_protocol with Google's generated classes and libprotobuf, in a
// program of its own.
#include "googlesamples.h"
#include "protocolbenchmarks.h"

#include <string>

// Runs the shared serialize and parse benchmarks through libprotobuf's own calls. Serializing
// builds a new string on every iteration. Parsing reads bytes that were serialized once before the
// loop.
int main(int argc, char *argv[])
{
    const auto serialize = [](benchmark::State &state, const auto &message) {
        for (auto _ : state)
            benchmark::DoNotOptimize(message.SerializeAsString());
    };
    const auto parse = [](benchmark::State &state, const auto &message) {
        const std::string bytes = message.SerializeAsString();
        for (auto _ : state) {
            // A new message on every iteration, so its construction is timed along with the parse,
            // as in bench_protocol.
            std::decay_t<decltype(message)> parsed;
            if (!parsed.ParseFromString(bytes))
                state.SkipWithError("the message did not parse");
            benchmark::DoNotOptimize(parsed);
        }
    };
    return runProtocolBenchmarks(argc, argv, googlesamples::loginResponse(),
                                 googlesamples::settings(), serialize, parse);
}
