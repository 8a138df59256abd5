// Scrubbing and formatting run on every log record of every process.
#include <benchmark/benchmark.h>

#include "packages/client-log/src/record.hpp"
#include "packages/client-log/src/scrub.hpp"

namespace zantrove {
namespace {

// An everyday record: a few short values, both numbers and text.
FieldMap typical_fields() {
    return FieldMap{{"durationMs", 182},
                    {"endpoint", "workos:authenticate"},
                    {"status", 500},
                    {"trace", "0123456789abcdef0123456789abcdef"}};
}

// Every rule has something to replace and every limit is reached.
FieldMap worst_fields() {
    std::string noisy;
    // Whole chunks are appended, so the text ends up at 6000 characters or somewhat more.
    while (noisy.size() < 6000) {
        noisy +=
            "[CONVEX M(teams:create)] [Request ID: 12ab] failed for ada@example.com\n    at f (x.ts:1)\n"
            "Bearer abc.def token=xyz https://u:p@h/p?q=1 /home/ada/x C:\\Users\\Ada\\y sk_live_abcdefghijklmnop ";
    }
    Json array = Json::array();
    for (int i = 0; i < 30; ++i)
        array.push_back(noisy.substr(0, 600));
    Json error = {{"name", "IoError"}, {"message", noisy}, {"stack", noisy}};
    return FieldMap{{"error", error}, {"paths", array}, {"detail", noisy}, {"secretValue", "x"}};
}

void BM_FormatTypicalRecord(benchmark::State& state) {
    for (auto _ : state) {
        // The fields are built anew in each round, so their construction is part of the measured
        // time, unlike in the worst case below.
        auto record = format_record(2, "net", "HTTP request failed.", "main zantrove::net:88", typical_fields(),
                                    "0.14.0+5b724db", "0123456789abcdef0123456789abcdef");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_FormatTypicalRecord);

void BM_FormatWorstCaseRecord(benchmark::State& state) {
    // Built once outside the loop, because assembling this much text would blur the figure for
    // formatting it.
    const auto fields = worst_fields();
    const std::string message(1000, 'm');
    for (auto _ : state) {
        auto record = format_record(0, "app", message, "main zantrove::app:1", fields, "0.14.0+5b724db",
                                    "0123456789abcdef0123456789abcdef");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_FormatWorstCaseRecord);

void BM_ScrubTypicalText(benchmark::State& state) {
    for (auto _ : state) {
        // A short error message without the addresses, tokens, URLs and home paths that
        // worst_fields() packs in, so this shows the cost of scanning ordinary text.
        auto text = scrub_text("Could not reach the daemon: Connection refused (os error 111)", 400);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ScrubTypicalText);

}  // namespace
}  // namespace zantrove
