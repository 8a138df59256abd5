/*
 * Exercises a log of recent activity events and the JSON form of a single event. Tests feed events
 * to an ActivityLog whose clock is a lambda they control, then read back snapshot and
 * has_unfinished. Events with the same id form a group; groups are ordered by their newest event
 * and disappear through age or, when there are too many, by dropping finished ones. The last tests
 * encode events to text and decode lines, comparing either the re-encoded result or the error with
 * its column.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/local_api/activity.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

using Kind = ActivityKind;
using Phase = ActivityPhase;

constexpr double kBase = 1.7e12;  // "a recent instant"; times in the cases are offsets from it

// Builds a valid event at a millisecond offset from kBase, so ev("a", 5, ...) happens at 1.7e12 +
// 5. A peer is set by default because the log drops events without one; pass false to test that.
ActivityEvent ev(std::string id, double at, Phase phase, Kind kind = Kind::tool_call, bool peer = true) {
    ActivityEvent event;
    event.id = std::move(id);
    event.at = kBase + at;
    event.kind = kind;
    event.phase = phase;
    event.actor = Endpoint{"codex-a", std::nullopt};
    if (peer) event.peer = Endpoint{"claude-b", "thread-1"};
    event.detail = "detail";
    return event;
}

// What a snapshot shows of an event: "id:phase@offset".
std::string brief(const ActivityEvent& event) {
    // Subtracting kBase undoes the shift made by ev, giving for example "a:started@1". The cast
    // cuts off fractions, so cases compared through this text should use whole milliseconds.
    return event.id + ":" + std::string(to_string(event.phase)) + "@" +
           std::to_string(static_cast<long long>(event.at - kBase));
}

struct LogCase {
    const char* name;
    std::vector<ActivityEvent> events;
    double now;  // offset of the clock when the snapshot is taken
    // In snapshot order, oldest group first and by time within a group, written the way brief
    // does.
    std::vector<std::string> expected;
    // The expected has_unfinished answer. In these cases it is true exactly when some group left
    // in the snapshot has a start as its last event.
    bool unfinished;
};

// Test names say which case failed; the default printer would dump the bytes of the struct.
void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

class ActivityLogRules : public ::testing::TestWithParam<LogCase> {};

TEST_P(ActivityLogRules, KeepsTheExpectedEvents) {
    const LogCase& c = GetParam();
    double now = kBase;
    // The lambda captures now by reference, so changing the variable moves the log's clock.
    ActivityLog log([&] { return now; });
    for (const auto& event : c.events)
        log.record(event);
    // Events are recorded while the clock stands at kBase and only then does time jump ahead.
    // Expiry is therefore judged at the case's own time, with every event already in the log.
    now = kBase + c.now;
    std::vector<std::string> shown;
    for (const auto& event : log.snapshot())
        shown.push_back(brief(event));
    EXPECT_EQ(shown, c.expected);
    EXPECT_EQ(log.has_unfinished(), c.unfinished);
}

// One minute in milliseconds, the unit of event times and of the clock.
const double kMin = 60000;

// Age counts from a group's newest event. The limit is 900000 ms, or 15 minutes, and is inclusive:
// a group aged 900000 stays and one aged 900001 goes. An unfinished ping answer gets an hour
// instead, but once finished it falls back to the short limit: completed at 1 and read at 900002,
// its age is 900001. A start restarts a finished group only if it is strictly later: 7 after 5
// clears the old events, while 5 after 5 replaces just the earlier start and is listed after the
// completion.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityLogRules,
    ::testing::Values(
        LogCase{"event_without_peer_is_dropped", {ev("a", 1, Phase::started, Kind::tool_call, false)}, 1, {}, false},
        LogCase{"same_phase_same_time_is_a_duplicate",
                {ev("a", 1, Phase::started), ev("a", 1, Phase::started)},
                1,
                {"a:started@1"},
                true},
        LogCase{"same_phase_older_is_a_duplicate",
                {ev("a", 3, Phase::completed), ev("a", 2, Phase::completed)},
                3,
                {"a:completed@3"},
                false},
        LogCase{"same_phase_newer_replaces",
                {ev("a", 1, Phase::started), ev("a", 2, Phase::started)},
                2,
                {"a:started@2"},
                true},
        LogCase{"completion_before_start_sorts_by_time",
                {ev("a", 5, Phase::completed), ev("a", 1, Phase::started)},
                5,
                {"a:started@1", "a:completed@5"},
                false},
        LogCase{"start_after_finished_run_restarts",
                {ev("a", 1, Phase::started), ev("a", 5, Phase::completed), ev("a", 7, Phase::started)},
                7,
                {"a:started@7"},
                true},
        LogCase{"start_at_same_time_as_finish_does_not_restart",
                {ev("a", 1, Phase::started), ev("a", 5, Phase::completed), ev("a", 5, Phase::started)},
                5,
                {"a:completed@5", "a:started@5"},
                true},
        LogCase{"failed_after_completed_keeps_both",
                {ev("a", 5, Phase::completed), ev("a", 6, Phase::failed)},
                6,
                {"a:completed@5", "a:failed@6"},
                false},
        LogCase{"groups_ordered_by_newest_event",
                {ev("late", 10, Phase::completed), ev("early", 5, Phase::completed)},
                10,
                {"early:completed@5", "late:completed@10"},
                false},
        LogCase{"updated_group_moves_behind",
                {ev("a", 1, Phase::started), ev("b", 2, Phase::started), ev("a", 3, Phase::completed)},
                3,
                {"b:started@2", "a:started@1", "a:completed@3"},
                true},
        LogCase{"unfinished_ping_answer_kept_59_minutes",
                {ev("p", 0, Phase::started, Kind::ping_answer)},
                59 * kMin,
                {"p:started@0"},
                true},
        LogCase{"unfinished_ping_answer_gone_after_an_hour",
                {ev("p", 0, Phase::started, Kind::ping_answer)},
                3600001,
                {},
                false},
        LogCase{"unfinished_tool_call_gone_after_16_minutes", {ev("t", 0, Phase::started)}, 16 * kMin, {}, false},
        LogCase{"finished_group_kept_exactly_at_the_limit",
                {ev("a", 0, Phase::completed)},
                900000,
                {"a:completed@0"},
                false},
        LogCase{"finished_group_gone_1ms_past_the_limit", {ev("a", 0, Phase::completed)}, 900001, {}, false},
        LogCase{"finished_ping_answer_expires_like_any_finished_group",
                {ev("p", 0, Phase::started, Kind::ping_answer), ev("p", 1, Phase::completed, Kind::ping_answer)},
                900002,
                {},
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes count groups of one event each, with ids g0, g1 and so on, one millisecond apart, so a
// lower number is older. Groups in the half-open range from finished_from up to finished_to are
// completed: many(25, 3, 6) finishes g3, g4 and g5, and an equal pair finishes none.
std::vector<ActivityEvent> many(int count, int finished_from, int finished_to) {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < count; ++i) {
        const bool finished = i >= finished_from && i < finished_to;
        events.push_back(ev("g" + std::to_string(i), i, finished ? Phase::completed : Phase::started));
    }
    return events;
}

// The log aims for 20 groups but gives up only finished ones, oldest first. With 25 groups and
// three finished it is five over, yet just those three can go, so 22 remain.
TEST(ActivityLogCap, KeepsUnfinishedGroupsAndDropsOldestFinished) {
    struct CapCase {
        const char* name;
        std::vector<ActivityEvent> events;
        // A number of events, which equals the number of groups because many gives each group a
        // single event.
        std::size_t remaining;
        std::vector<std::string> gone;
    };
    const CapCase cases[] = {
        {"21 unfinished all stay", many(21, 0, 0), 21, {}},
        {"the one finished group goes even when newest", many(21, 20, 21), 20, {"g20"}},
        {"three finished of 25 go", many(25, 3, 6), 22, {"g3", "g4", "g5"}},
        {"21 finished: the oldest goes", many(21, 0, 21), 20, {"g0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Later than the newest event, which is at offset 24 at most, and far below the age
        // limits, so whatever goes missing went because of the cap.
        double now = kBase + 30;
        ActivityLog log([&] { return now; });
        for (const auto& event : c.events)
            log.record(event);
        const auto events = log.snapshot();
        EXPECT_EQ(events.size(), c.remaining);
        for (const auto& event : events) {
            for (const auto& gone : c.gone)
                EXPECT_NE(event.id, gone);
        }
    }
}

TEST(ActivityLogCap, ManyUnfinishedGroupsAllStayInOrder) {
    // A daemon that starts calls and never ends them: every group stays, each event finds its group by id and its
    // place by time (the last restart goes to the end), and finishing one lets the space rule take it.
    constexpr std::size_t kGroups = 60000;
    double now = kBase;
    ActivityLog log([&] { return now; });
    // Steps of a hundredth of a millisecond keep all times distinct while the whole run spans only
    // 600 ms, so no group comes near its age limit.
    for (std::size_t i = 0; i < kGroups; ++i)
        log.record(ev("g" + std::to_string(i), static_cast<double>(i) / 100, Phase::started));
    // Its offset is 600, just after the last group's 599.99. The newer start replaces the one g0
    // already had, so the event count does not grow.
    log.record(ev("g0", static_cast<double>(kGroups) / 100, Phase::started));
    auto events = log.snapshot();
    // Stops the test on a wrong size, because front and back below need a non-empty list.
    ASSERT_EQ(events.size(), kGroups);
    EXPECT_EQ(events.front().id, "g1");
    EXPECT_EQ(events.back().id, "g0");
    // With this event g7 becomes the newest group but also the only finished one. The log is far
    // over 20 groups, so g7 is removed at once and 59999 remain.
    log.record(ev("g7", static_cast<double>(kGroups) / 100 + 1, Phase::completed));
    events = log.snapshot();
    EXPECT_EQ(events.size(), kGroups - 1);
    EXPECT_TRUE(log.has_unfinished());
}

TEST(ActivityLogClock, BeforeTheEpochNothingWithAPositiveTimeExpires) {
    // With the clock at zero the event's age is about -1.7e12, which can never exceed a limit, so
    // the event stays.
    ActivityLog log([] { return 0.0; });
    log.record(ev("a", 1, Phase::completed));
    EXPECT_EQ(log.snapshot().size(), 1u);
}

TEST(ActivityLogClock, EventWithoutPeerDoesNotEvenPrune) {
    // Counts clock reads. The count must still be zero after record, so an event without a peer
    // has to be turned away before the log asks for the time, and building the log must not read
    // it either.
    int calls = 0;
    ActivityLog log([&] {
        ++calls;
        return kBase;
    });
    log.record(ev("x", 0, Phase::started, Kind::tool_call, false));
    EXPECT_EQ(calls, 0);
}

TEST(ActivityLogClock, NotANumberTimesNeverCountAsDuplicatesAndExpire) {
    double now = kBase;
    ActivityLog log([&] { return now; });
    auto event = ev("a", 0, Phase::started);
    // Comparisons with NaN are false, so a plain "age > limit" test would keep this event for
    // good. The empty snapshot requires the expiry check to treat an age that is not a number as
    // expired.
    event.at = std::numeric_limits<double>::quiet_NaN();
    log.record(event);
    EXPECT_TRUE(log.snapshot().empty());
}

TEST(ActivityLogClock, CurrentTimeIsUnixMilliseconds) {
    // The bounds tell the units apart: the present time is about 1.7e9 in seconds and 1.7e15 in
    // microseconds, and both fall outside them.
    const double now = activity_clock_millis();
    EXPECT_GT(now, 1.6e12);
    EXPECT_LT(now, 1e13);
}

TEST(ActivityEventJson, FrontEndFormWritesEveryKeyInOrder) {
    // The encoder must handle a missing peer, writing null, even though the log itself never keeps
    // such an event.
    auto event = ev("a", 0, Phase::failed, Kind::ping_answer, false);
    event.at = 1700000000000;
    event.actor.thread_id = std::nullopt;
    EXPECT_EQ(encode_activity_event(event),
              R"({"id":"a","at":1700000000000.0,"kind":"ping_answer","phase":"failed",)"
              R"("actor":{"name":"codex-a","threadId":null},"peer":null,"detail":"detail","error":null})");
    // A quarter is exact in a double of this size, so the fraction is written without rounding
    // noise.
    event.at = 1700000000000.25;
    event.peer = Endpoint{"b", "t"};
    event.error = "boom";
    EXPECT_EQ(encode_activity_event(event),
              R"({"id":"a","at":1700000000000.25,"kind":"ping_answer","phase":"failed",)"
              R"("actor":{"name":"codex-a","threadId":null},"peer":{"name":"b","threadId":"t"},"detail":"detail",)"
              R"("error":"boom"})");
    // Infinity has no JSON form and becomes null, which the decoder refuses for this field.
    event.at = std::numeric_limits<double>::infinity();
    EXPECT_NE(encode_activity_event(event).find(R"("at":null)"), std::string::npos);
}

// Unknown keys may repeat, known ones may not. A phase may also be an object with one null-valued
// key, and whitespace after the object is fine but a second value is not. Columns count from 1:
// the shared start is 54 characters and actor is 36, so without detail the closing brace, where
// the missing field is reported, is column 91. A bad value is reported at its last character, so
// the null after "at": ends at column 19.
TEST(ActivityEventJson, DecodesOneLineByTheReadingRules) {
    const std::string actor = R"("actor":{"name":"a","threadId":null})";
    const std::string base = R"({"id":"x","at":5,"kind":"tool_call","phase":"started",)" + actor + R"(,"detail":"d")";
    const std::pair<std::string, std::string> cases[] = {
        {base + "}", R"({"id":"x","at":5.0,"kind":"tool_call","phase":"started","actor":{"name":"a","threadId":null},)"
                     R"("peer":null,"detail":"d","error":null})"},
        {base + R"(,"peer":null,"extra":[1],"extra":{"again":true}})" + " \r\n",
         R"({"id":"x","at":5.0,"kind":"tool_call","phase":"started","actor":{"name":"a","threadId":null},)"
         R"("peer":null,"detail":"d","error":null})"},
        {R"({"detail":"d","error":"e","peer":{"name":"b"},"phase":{"failed":null},"kind":"ping_answer",)"
         R"("at":-2.5,"id":"y",)" +
             actor + "}",
         R"({"id":"y","at":-2.5,"kind":"ping_answer","phase":"failed","actor":{"name":"a","threadId":null},)"
         R"("peer":{"name":"b","threadId":null},"detail":"d","error":"e"})"},
        {base + R"(,"at":6})", "duplicate field `at` at line 1 column 110"},
        {R"({"id":"x","at":5,"kind":"tool_call","phase":"started",)" + actor + "}",
         "missing field `detail` at line 1 column 91"},
        {R"({"id":"x","at":5,"kind":"tool","phase":"started",)" + actor + R"(,"detail":"d"})",
         "unknown variant, expected `tool_call` or `ping_answer` at line 1 column 30"},
        {R"({"id":"x","at":null,"kind":"tool_call","phase":"started",)" + actor + R"(,"detail":"d"})",
         "invalid type: null, expected f64 at line 1 column 19"},
        {base + "} {}", "trailing characters at line 1 column 106"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& [line, expected] : cases) {
        // Each case expects either re-encoded JSON or an error text. EXPECT_EQ does not throw by
        // default, so the handler sees what decoding or encoding threw, and a line that decodes
        // when it should fail is caught by the comparison in the try block.
        try {
            EXPECT_EQ(encode_activity_event(decode_activity_event(line)), expected) << line;
        } catch (const std::exception& e) {
            // Compares the rendered error, position included, unlike the record tests that cut the
            // position off.
            EXPECT_EQ(render_chain(e), expected) << line;
        }
    }
}

}  // namespace
}  // namespace zantrove
