/*
 * Converts activity events to and from JSON and keeps the recent ones in an in-memory log.
 * ActivityLog::record takes the group of the event's id out of the log, merges the event into it,
 * puts it back at a new place and prunes. Three containers describe the same groups: groups_ in
 * log order, places_ by id and by_standing_ by state. They must agree, so changes to them go
 * through put and take. Reading the log also prunes it first, so expired groups do not show up
 * even when no new event has arrived.
 */
#include "apps/service/src/local_api/activity.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>

#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove {

namespace {

// IEEE 754 totalOrder as a signed integer key: negative values have all but their sign bit flipped.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // The arithmetic shift by 63 gives all ones for a negative value and zero otherwise; the
    // unsigned shift by one then clears the top bit of that mask. So -0.0, with only its sign bit
    // set, becomes -1 and sorts just below +0.0, whose key is 0.
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

// Gives every pair of doubles a definite order, NaN included. A plain < would break the sorted
// order that upper_bound relies on.
bool total_less(double a, double b) {
    return total_order_key(a) < total_order_key(b);
}

bool finished(const ActivityEvent& event) {
    return event.phase != ActivityPhase::started;
}

nlohmann::ordered_json endpoint_json(const Endpoint& endpoint) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = endpoint.name;
    out["threadId"] = endpoint.thread_id ? nlohmann::ordered_json(*endpoint.thread_id) : nullptr;
    return out;
}

}  // namespace

std::string_view to_string(ActivityKind kind) {
    switch (kind) {
        case ActivityKind::tool_call:
            return "tool_call";
        case ActivityKind::ping_answer:
            return "ping_answer";
    }
    // Reached only for a value outside the enumerators, as each of them returns above.
    return "tool_call";
}

std::string_view to_string(ActivityPhase phase) {
    switch (phase) {
        case ActivityPhase::started:
            return "started";
        case ActivityPhase::completed:
            return "completed";
        case ActivityPhase::failed:
            return "failed";
    }
    return "started";
}

nlohmann::ordered_json activity_event_json(const ActivityEvent& event) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = event.id;
    // A number that is not finite has no JSON form.
    out["at"] = std::isfinite(event.at) ? nlohmann::ordered_json(event.at) : nullptr;
    out["kind"] = to_string(event.kind);
    out["phase"] = to_string(event.phase);
    out["actor"] = endpoint_json(event.actor);
    out["peer"] = event.peer ? endpoint_json(*event.peer) : nullptr;
    out["detail"] = event.detail;
    out["error"] = event.error ? nlohmann::ordered_json(*event.error) : nullptr;
    return out;
}

std::string encode_activity_event(const ActivityEvent& event) {
    return json::write_compact(activity_event_json(event));
}

void decode_json(const json::Value& value, Endpoint& out) {
    json::read_record(value, "Endpoint", {json::field("name", out.name), json::field("threadId", out.thread_id)});
}

void decode_json(const json::Value& value, ActivityKind& out) {
    // These names must stay the same as those of to_string(ActivityKind), or an encoded event
    // could not be read back. The same goes for the phases below.
    static constexpr std::array<json::EnumEntry<ActivityKind>, 2> kKinds{
        {{"tool_call", ActivityKind::tool_call}, {"ping_answer", ActivityKind::ping_answer}}};
    out = json::read_enum(value, "ActivityKind", kKinds);
}

void decode_json(const json::Value& value, ActivityPhase& out) {
    static constexpr std::array<json::EnumEntry<ActivityPhase>, 3> kPhases{{{"started", ActivityPhase::started},
                                                                            {"completed", ActivityPhase::completed},
                                                                            {"failed", ActivityPhase::failed}}};
    out = json::read_enum(value, "ActivityPhase", kPhases);
}

void decode_json(const json::Value& value, ActivityEvent& out) {
    json::read_record(value, "ActivityEvent",
                      {json::field("id", out.id), json::field("at", out.at), json::field("kind", out.kind),
                       json::field("phase", out.phase), json::field("actor", out.actor), json::field("peer", out.peer),
                       json::field("detail", out.detail), json::field("error", out.error)});
}

ActivityEvent decode_activity_event(std::string_view text) {
    return json::decode_text<ActivityEvent>(text);
}

double activity_clock_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    // Whole seconds and the remaining nanoseconds are converted apart, because today's count of
    // nanoseconds since 1970 is beyond what a double holds exactly. For 1700000000.25 s the parts
    // are 1700000000 and 250000000, giving 1700000000250 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

ActivityLog::ActivityLog(Clock now) : now_(std::move(now)) {}

void ActivityLog::record(ActivityEvent event) {
    // An event without a peer is dropped before the log is touched, so it does not even trigger a
    // prune.
    if (!event.peer) return;

    Group group;
    // From here until put() the group is in none of the containers. Every path below must reach
    // put(), or the activity's earlier events would be lost.
    if (const auto found = places_.find(event.id); found != places_.end()) group = take(groups_.find(found->second));

    // A new start after a finished run of the same activity begins a new run.
    if (event.phase == ActivityPhase::started && !group.empty() && finished(group.back()) &&
        event.at > group.back().at) {
        group.clear();
    }

    // Of two events of one phase the newer wins, and at equal times the one already held. A late
    // repeat therefore changes no event, though its group is still put back.
    const bool duplicate = std::any_of(group.begin(), group.end(), [&](const ActivityEvent& held) {
        return held.phase == event.phase && held.at >= event.at;
    });
    if (!duplicate) {
        // Keeps at most one event per phase. With started at 100 and completed at 300 held, a
        // completed at 400 replaces the one at 300 and the start stays.
        std::erase_if(group, [&](const ActivityEvent& held) { return held.phase == event.phase; });
        // upper_bound places the event after held ones of the same time, so a completion stamped
        // like its start still becomes the last event and makes the group finished.
        const auto later =
            std::upper_bound(group.begin(), group.end(), event.at,
                             [](double at, const ActivityEvent& held) { return total_less(at, held.at); });
        group.insert(later, std::move(event));
    }

    put(std::move(group));
    prune();
}

ActivityLog::Standing ActivityLog::standing_of(const Group& group) {
    // The group must not be empty. The last event is the latest by its time, not by its arrival,
    // so a start that arrives late does not reopen a finished group.
    const ActivityEvent& latest = group.back();
    if (finished(latest)) return Standing::finished;
    return latest.kind == ActivityKind::ping_answer ? Standing::started_ping_answer : Standing::started;
}

void ActivityLog::put(Group group) {
    // The growing sequence makes each place unique, so the emplace below cannot meet an existing
    // key even when two groups have the same time.
    const Place place{total_order_key(group.back().at), next_sequence_++};
    places_[group.front().id] = place;
    by_standing_[static_cast<std::size_t>(standing_of(group))].insert(place);
    groups_.emplace(place, std::move(group));
}

ActivityLog::Group ActivityLog::take(Groups::iterator at) {
    // The group is moved out first and its standing worked out from the moved copy. The map entry
    // goes last, because its key is still needed to clear by_standing_. The iterator must point at
    // a group, not at the end.
    Group group = std::move(at->second);
    by_standing_[static_cast<std::size_t>(standing_of(group))].erase(at->first);
    places_.erase(group.front().id);
    groups_.erase(at);
    return group;
}

// The groups of one standing are in order of their latest `at`, so the expired ones stand at the front (and, for
// a time that is not a number, at the back).
void ActivityLog::expire(Standing standing, double now) {
    const double limit = standing == Standing::started_ping_answer ? kUnfinishedPingAnswerExpiryMillis : kExpiryMillis;
    auto& places = by_standing_[static_cast<std::size_t>(standing)];
    // Written as a negated <= so that a NaN time counts as expired. An age of exactly 900000 ms is
    // still kept under the 15-minute limit, and a time in the future is kept too.
    const auto expired = [&](const Place& place) { return !(now - groups_.at(place).back().at <= limit); };
    while (!places.empty() && expired(*places.begin()))
        take(groups_.find(*places.begin()));
    while (!places.empty() && expired(*places.rbegin()))
        take(groups_.find(*places.rbegin()));
}

void ActivityLog::prune() {
    const double now = now_();
    // Expiry runs before the size check, so that expired groups do not use up places and push out
    // finished ones that are still current.
    for (Standing standing : {Standing::finished, Standing::started, Standing::started_ping_answer})
        expire(standing, now);
    auto& finished_groups = by_standing_[static_cast<std::size_t>(Standing::finished)];
    // Stops when no finished group is left, even above the maximum: 25 groups of which 3 are
    // finished shrink to 22.
    while (groups_.size() > kMaxGroups && !finished_groups.empty())
        take(groups_.find(*finished_groups.begin()));
}

std::vector<ActivityEvent> ActivityLog::snapshot() {
    prune();
    std::vector<ActivityEvent> events;
    // Events stay together by group, so the list is not sorted by time overall. A group with
    // events at 200 and 300 comes before one with events at 100 and 400.
    for (const auto& [place, group] : groups_)
        events.insert(events.end(), group.begin(), group.end());
    return events;
}

bool ActivityLog::has_unfinished() {
    prune();
    // Each group is in exactly one standing's set, so a total above the finished count means that
    // some group is unfinished.
    return groups_.size() > by_standing_[static_cast<std::size_t>(Standing::finished)].size();
}

}  // namespace zantrove
