#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "packages/base/src/json_value.hpp"

// The daemon's activity items and the small in-memory log of recent activity that the tray's busy animation and the
// dashboard read.
namespace zantrove {

enum class ActivityKind : std::uint8_t { tool_call, ping_answer };
enum class ActivityPhase : std::uint8_t { started, completed, failed };

std::string_view to_string(ActivityKind kind);
std::string_view to_string(ActivityPhase phase);

// One agent taking part in an activity.
struct Endpoint {
    std::string name;
    std::optional<std::string> thread_id;

    bool operator==(const Endpoint&) const = default;
};

// One activity item of the daemon's stream. Events of one activity share `id`; `at` is Unix milliseconds.
struct ActivityEvent {
    std::string id;
    double at = 0;
    ActivityKind kind = ActivityKind::tool_call;
    ActivityPhase phase = ActivityPhase::started;
    Endpoint actor;
    std::optional<Endpoint> peer;
    std::string detail;
    std::optional<std::string> error;

    bool operator==(const ActivityEvent&) const = default;
};

// Reads one event from the text of one stream line: exactly one JSON value, only JSON white space after it. Unknown
// keys are skipped; a repeated key, a missing required key or a wrong type is a DecodeError.
ActivityEvent decode_activity_event(std::string_view text);

void decode_json(const json::Value& value, Endpoint& out);
void decode_json(const json::Value& value, ActivityKind& out);
void decode_json(const json::Value& value, ActivityPhase& out);
void decode_json(const json::Value& value, ActivityEvent& out);

// The front-end form: every key in declaration order, absent values as null, `at` as the shortest number that reads
// back the same (null when not finite).
nlohmann::ordered_json activity_event_json(const ActivityEvent& event);
std::string encode_activity_event(const ActivityEvent& event);

// The current time in Unix milliseconds as a double; 0 when the clock reads before 1970.
double activity_clock_millis();

// Recent activity: groups of events sharing an id, each group holding the newest event of each phase, ordered by
// their newest event. Groups expire 15 minutes after their newest event (one hour for an unfinished ping answer);
// beyond 20 groups the oldest finished ones go, unfinished ones never. Not thread-safe: the owner serialises calls.
class ActivityLog {
public:
    using Clock = std::function<double()>;

    static constexpr double kExpiryMillis = 900000;
    static constexpr double kUnfinishedPingAnswerExpiryMillis = 3600000;
    static constexpr std::size_t kMaxGroups = 20;

    explicit ActivityLog(Clock now = activity_clock_millis);

    void record(ActivityEvent event);
    std::vector<ActivityEvent> snapshot();
    bool has_unfinished();
    void prune();

private:
    using Group = std::vector<ActivityEvent>;

    Clock now_;
    std::deque<Group> groups_;
};

}  // namespace zantrove
