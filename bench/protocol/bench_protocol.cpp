// Serializing and parsing fully set messages with our generated classes. The same benchmarks
// run with Google's classes in bench_protocol_google; scripts/bench-protocol compares them.
#include "protocolbenchmarks.h"
#include "samples.h"

#include <QProtobufSerializer>

int main(int argc, char *argv[])
{
    const auto serialize = [](benchmark::State &state, const auto &message) {
        const QProtobufSerializer serializer;
        for (auto _ : state)
            benchmark::DoNotOptimize(serializer.serialize(&message));
    };
    const auto parse = [](benchmark::State &state, const auto &message) {
        const QProtobufSerializer serializer;
        const QByteArray bytes = serializer.serialize(&message);
        for (auto _ : state) {
            std::decay_t<decltype(message)> parsed;
            if (!serializer.deserialize(&parsed, bytes))
                state.SkipWithError("the message did not parse");
            benchmark::DoNotOptimize(parsed);
        }
    };
    return runProtocolBenchmarks(argc, argv, samples::loginResponse(), samples::settings(),
                                 serialize, parse);
}
