#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Where a group stands in the log: the total-order key of its latest `at`, then the order in which groups were
    // put back, so that a group put back goes after the groups of the same time.
    struct Place {
        std::int64_t at;
        std::uint64_t sequence;
        auto operator<=>(const Place&) const = default;
    };
    // What the latest event of a group makes of it: how long it is kept and whether it may go for space.
    enum class Standing : std::uint8_t { finished, started, started_ping_answer };
    using Groups = std::map<Place, Group>;

    static Standing standing_of(const Group& group);
    void put(Group group);
    Group take(Groups::iterator at);
    void expire(Standing standing, double now);

    Clock now_;
    Groups groups_;                                  // in log order
    std::unordered_map<std::string, Place> places_;  // where each id's group stands
    std::array<std::set<Place>, 3> by_standing_;     // the places of each standing's groups, in log order
    std::uint64_t next_sequence_ = 0;
};

}  // namespace zantrove
