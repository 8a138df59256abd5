// libFuzzer target of the daemon's activity stream: each line of the input read as one activity item. An item that
// reads must read again, unchanged, from the form the front end gets; the items that read go into the log of
// recent activity, whose snapshot holds at most one item per activity and phase.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "apps/service/src/local_api/activity.hpp"
#include "packages/base/src/error.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;

void check_round_trip(const ActivityEvent& event) {
    const std::string line = encode_activity_event(event);
    try {
        fuzz::expect(decode_activity_event(line) == event, "an item reads back from the front end's form changed");
    } catch (const DecodeError& error) {
        fuzz::fail("an item does not read back from the front end's form: " + render_chain(error));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::input_text(data, size);
    // The log's clock stands at the time of the first item that reads, so that not everything expires at once.
    double now = 0;
    ActivityLog log([&now] { return now; });
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ActivityEvent event;
        try {
            event = decode_activity_event(line);
        } catch (const DecodeError&) {
            continue;
        }
        check_round_trip(event);
        if (first) now = event.at;
        first = false;
        log.record(std::move(event));
    }
    std::set<std::pair<std::string, ActivityPhase>> seen;
    for (const ActivityEvent& event : log.snapshot())
        fuzz::expect(seen.emplace(event.id, event.phase).second, "the log holds two items of one activity and phase");
    log.has_unfinished();
    return 0;
}
