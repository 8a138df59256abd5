// The cost of one activity event while the log holds many unfinished groups (a daemon that starts tool calls and
// never reports their end).
#include <string>

#include <benchmark/benchmark.h>

#include "apps/service/src/local_api/activity.hpp"

namespace zantrove {
namespace {

constexpr double kStart = 1.7e12;

ActivityEvent started(std::size_t group, double at) {
    ActivityEvent event;
    event.id = "call-" + std::to_string(group);
    event.at = at;
    event.phase = ActivityPhase::started;
    event.actor = Endpoint{"codex", std::nullopt};
    event.peer = Endpoint{"claude", "thread-1"};
    event.detail = "Runs the build";
    return event;
}

// Each event restarts one of the unfinished groups with a later time, so the group moves to the end of the log.
void BM_RecordAmongUnfinishedGroups(benchmark::State& state) {
    const auto groups = static_cast<std::size_t>(state.range(0));
    double at = kStart;
    ActivityLog log([&] { return at; });
    for (std::size_t i = 0; i < groups; ++i)
        log.record(started(i, at += 0.001));
    std::size_t next = 0;
    for (auto _ : state) {
        log.record(started(next, at += 0.001));
        next = (next + 1) % groups;
    }
}
BENCHMARK(BM_RecordAmongUnfinishedGroups)->Arg(100)->Arg(10000);

}  // namespace
}  // namespace zantrove

BENCHMARK_MAIN();
