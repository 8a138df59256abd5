// Decoding a daemon reply as large as the wire allows, whose data is one object with very many keys.
#include <string>

#include <benchmark/benchmark.h>

#include "apps/service/src/local_api/protocol.hpp"

namespace zantrove {
namespace {

std::string wide_reply(std::size_t bytes) {
    std::string text = R"({"status":"ok","data":{)";
    for (std::size_t key = 0; text.size() < bytes; ++key) {
        if (key > 0) text += ',';
        text += "\"k" + std::to_string(key) + "\":0";
    }
    text += "}}";
    return text;
}

void BM_DecodeWideReply(benchmark::State& state) {
    const std::string text = wide_reply(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_local_reply(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeWideReply)->Arg(200 * 1024)->Arg(2 * 1024 * 1024 - 32)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zantrove

BENCHMARK_MAIN();
