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
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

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
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

ActivityLog::ActivityLog(Clock now) : now_(std::move(now)) {}

void ActivityLog::record(ActivityEvent event) {
    if (!event.peer) return;

    Group group;
    const auto found = std::find_if(groups_.begin(), groups_.end(),
                                    [&](const Group& g) { return !g.empty() && g.front().id == event.id; });
    if (found != groups_.end()) {
        group = std::move(*found);
        groups_.erase(found);
    }

    // A new start after a finished run of the same activity begins a new run.
    if (event.phase == ActivityPhase::started && !group.empty() && finished(group.back()) &&
        event.at > group.back().at) {
        group.clear();
    }

    const bool duplicate = std::any_of(group.begin(), group.end(), [&](const ActivityEvent& held) {
        return held.phase == event.phase && held.at >= event.at;
    });
    if (!duplicate) {
        std::erase_if(group, [&](const ActivityEvent& held) { return held.phase == event.phase; });
        group.push_back(std::move(event));
        if (group.size() >= 2) {
            std::stable_sort(group.begin(), group.end(),
                             [](const ActivityEvent& a, const ActivityEvent& b) { return total_less(a.at, b.at); });
        }
    }

    groups_.push_back(std::move(group));
    const auto key = [](const Group& g) { return g.empty() ? 0.0 : g.back().at; };
    std::stable_sort(groups_.begin(), groups_.end(),
                     [&](const Group& a, const Group& b) { return total_less(key(a), key(b)); });
    prune();
}

void ActivityLog::prune() {
    const double now = now_();
    std::erase_if(groups_, [&](const Group& group) {
        if (group.empty()) return true;
        const ActivityEvent& newest = group.back();
        const double limit = newest.phase == ActivityPhase::started && newest.kind == ActivityKind::ping_answer
                                 ? kUnfinishedPingAnswerExpiryMillis
                                 : kExpiryMillis;
        return !(now - newest.at <= limit);
    });
    while (groups_.size() > kMaxGroups) {
        const auto oldest_finished =
            std::find_if(groups_.begin(), groups_.end(), [](const Group& g) { return finished(g.back()); });
        if (oldest_finished == groups_.end()) break;
        groups_.erase(oldest_finished);
    }
}

std::vector<ActivityEvent> ActivityLog::snapshot() {
    prune();
    std::vector<ActivityEvent> events;
    for (const Group& group : groups_)
        events.insert(events.end(), group.begin(), group.end());
    return events;
}

bool ActivityLog::has_unfinished() {
    prune();
    return std::any_of(groups_.begin(), groups_.end(), [](const Group& g) { return !finished(g.back()); });
}

}  // namespace zantrove
