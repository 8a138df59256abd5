/*
 * Translates account records between the backend's JSON and the view structs. The decode_json
 * overloads bind JSON keys to struct fields and leave type checks and nested records to
 * json::read_record; decoding a Page thereby reaches WorkspaceView and its BillingView. The
 * *_view_json functions go the other way and build ordered objects by hand. A new field on a
 * record that is also written needs an entry on both sides, or it is lost between them.
 */
#include "apps/service/src/account/views.hpp"

namespace zantrove {

namespace {

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    // An absent value becomes an explicit null, so the key stays in the output; false or 0 is
    // still a value and is written as such.
    if (!value) return nullptr;
    return *value;
}

}  // namespace

void decode_json(const json::Value& value, BillingView& out) {
    // The order matters as well as the keys: a record that arrives as an array is matched to this
    // list by position, so reordering or inserting an entry shifts the values.
    json::read_record(
        value, "BillingView",
        {json::field("plan", out.plan), json::field("trialEndsAt", out.trial_ends_at),
         json::field("subscriptionStatus", out.subscription_status), json::field("seats", out.seats),
         json::field("currentPeriodEnd", out.current_period_end),
         json::field("cancelAtPeriodEnd", out.cancel_at_period_end), json::field("granted", out.granted),
         json::field("grantExpiresAt", out.grant_expires_at), json::field("founderNumber", out.founder_number)});
}

void decode_json(const json::Value& value, UserView& out) {
    json::read_record(value, "UserView",
                      {json::field("id", out.id), json::field("email", out.email), json::field("name", out.name),
                       json::field("billing", out.billing)});
}

void decode_json(const json::Value& value, WorkspaceView& out) {
    json::read_record(value, "WorkspaceView",
                      {json::field("id", out.id), json::field("name", out.name), json::field("teamId", out.team_id),
                       json::field("syncError", out.sync_error), json::field("memberCount", out.member_count),
                       json::field("admin", out.admin), json::field("billing", out.billing)});
}

void decode_json(const json::Value& value, MemberView& out) {
    json::read_record(
        value, "MemberView",
        {json::field("userId", out.user_id), json::field("email", out.email), json::field("name", out.name)});
}

void decode_json(const json::Value& value, Page& out) {
    // continue_cursor is not optional, so even the last page has to carry a string there, although
    // list_my_workspaces reads it only when is_done is false.
    json::read_record(value, "Page",
                      {json::field("workspaces", out.workspaces), json::field("isDone", out.is_done),
                       json::field("continueCursor", out.continue_cursor)});
}

nlohmann::ordered_json billing_view_json(const BillingView& billing) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["plan"] = billing.plan;
    out["trialEndsAt"] = optional_json(billing.trial_ends_at);
    out["subscriptionStatus"] = optional_json(billing.subscription_status);
    out["seats"] = optional_json(billing.seats);
    out["currentPeriodEnd"] = optional_json(billing.current_period_end);
    out["cancelAtPeriodEnd"] = optional_json(billing.cancel_at_period_end);
    out["granted"] = billing.granted;
    out["grantExpiresAt"] = optional_json(billing.grant_expires_at);
    out["founderNumber"] = optional_json(billing.founder_number);
    return out;
}

nlohmann::ordered_json workspace_view_json(const WorkspaceView& workspace) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = workspace.id;
    out["name"] = workspace.name;
    out["teamId"] = optional_json(workspace.team_id);
    out["syncError"] = optional_json(workspace.sync_error);
    // A double, as JSON numbers are held here, so nlohmann prints 3 members as 3.0.
    out["memberCount"] = workspace.member_count;
    out["admin"] = workspace.admin;
    out["billing"] = billing_view_json(workspace.billing);
    return out;
}

nlohmann::ordered_json member_view_json(const MemberView& member) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["userId"] = member.user_id;
    out["email"] = member.email;
    out["name"] = optional_json(member.name);
    return out;
}

}  // namespace zantrove
