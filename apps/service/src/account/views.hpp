#pragma once

// The records in which the backend hands over account data: the signed-in user, workspaces with their
// subscription state, team and workspace members, and pages of the user's workspace list.
//
// Decoding goes through the strict reader (base/json_decode.hpp): a record is read from an object by key (unknown
// keys skipped, a repeated key refused) or from an array by position (exactly one element per field, in the order
// of the fields below). Texts must be strings, numbers any JSON number (held as a double), flags booleans; nothing
// is coerced. An optional field takes null or absence as no value.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "packages/base/src/json_decode.hpp"

namespace zantrove {

struct BillingView {
    std::string plan;
    std::optional<double> trial_ends_at;
    std::optional<std::string> subscription_status;
    std::optional<double> seats;
    std::optional<double> current_period_end;
    std::optional<bool> cancel_at_period_end;
    bool granted = false;
    std::optional<double> grant_expires_at;
    std::optional<double> founder_number;

    friend bool operator==(const BillingView&, const BillingView&) = default;
};

struct UserView {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    BillingView billing;

    friend bool operator==(const UserView&, const UserView&) = default;
};

struct WorkspaceView {
    std::string id;
    std::string name;
    std::optional<std::string> team_id;
    std::optional<std::string> sync_error;
    double member_count = 0;
    bool admin = false;
    BillingView billing;

    friend bool operator==(const WorkspaceView&, const WorkspaceView&) = default;
};

struct MemberView {
    std::string user_id;
    std::string email;
    std::optional<std::string> name;

    friend bool operator==(const MemberView&, const MemberView&) = default;
};

// One page of the user's workspace list.
struct Page {
    std::vector<WorkspaceView> workspaces;
    bool is_done = false;
    std::string continue_cursor;

    friend bool operator==(const Page&, const Page&) = default;
};

void decode_json(const json::Value& value, BillingView& out);
void decode_json(const json::Value& value, UserView& out);
void decode_json(const json::Value& value, WorkspaceView& out);
void decode_json(const json::Value& value, MemberView& out);
void decode_json(const json::Value& value, Page& out);

// Compact JSON objects with every key in field order; no value is written as null.
nlohmann::ordered_json billing_view_json(const BillingView& billing);
nlohmann::ordered_json workspace_view_json(const WorkspaceView& workspace);
nlohmann::ordered_json member_view_json(const MemberView& member);

}  // namespace zantrove
