// The Convex double as a program for local runs: serves the backend's functions from a script on 127.0.0.1 and
// prints its deployment address ("http://127.0.0.1:PORT") on the first line of standard output.
//
//   convex-double [--port N] [--script FILE] [--lifetime-seconds N] [--record FILE]
//
// The script is a JSON object whose every key is optional:
//   "functions": {"<module:function>": reply, ...}   replaces the built-in answers of those functions; a reply is
//                                                     {"value": v}, {"error": "text"} or
//                                                     {"error": "text", "errorData": v}, with an optional "delayMs"
//   "rejectTokens": ["token", ...]                    answered with AuthError
// Without a script it plays a small account: one subscribed user with a personal workspace and a team workspace
// (two members, in its trial).
// It stops on SIGINT or SIGTERM, when its parent process ends, or after its lifetime (default one hour). With
// --record FILE it then writes every function call it received, one JSON object per line in order of arrival:
// {"path": "<module:function>", "args": {...}}.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/doubles/convex/convex_double.hpp"
#include "tests/doubles/http_server/double_process.hpp"

using zantrove::testing::ConvexDouble;
using zantrove::testing::ConvexReply;
using Json = nlohmann::ordered_json;

namespace {

// Billing states as the page tells them apart: the user's own subscription, the team's running trial.
Json subscribed_billing() {
    return Json{{"plan", "subscribed"},
                {"trialEndsAt", nullptr},
                {"subscriptionStatus", "active"},
                {"seats", 1},
                {"currentPeriodEnd", 1769904000000.0},
                {"cancelAtPeriodEnd", false},
                {"granted", false},
                {"grantExpiresAt", nullptr},
                {"founderNumber", nullptr}};
}

Json trial_billing() {
    return Json{{"plan", "trial"},  {"trialEndsAt", 1767225600000.0}, {"subscriptionStatus", nullptr},
                {"seats", nullptr}, {"currentPeriodEnd", nullptr},    {"cancelAtPeriodEnd", nullptr},
                {"granted", false}, {"grantExpiresAt", nullptr},      {"founderNumber", nullptr}};
}

Json personal_workspace() {
    return Json{{"id", "ws_personal"},
                {"name", "Personal"},
                {"teamId", nullptr},
                {"syncError", nullptr},
                {"memberCount", 1},
                {"admin", true},
                {"billing", subscribed_billing()}};
}

Json team_workspace() {
    return Json{{"id", "ws_local"},          {"name", "Local workspace"}, {"teamId", "team_local"},
                {"syncError", nullptr},      {"memberCount", 2},          {"admin", true},
                {"billing", trial_billing()}};
}

Json sample_members() {
    return Json::array({Json{{"userId", "user_local"}, {"email", "dev@example.com"}, {"name", "Local Developer"}},
                        Json{{"userId", "user_peer"}, {"email", "peer@example.com"}, {"name", nullptr}}});
}

void serve_samples(ConvexDouble& convex) {
    Json user{{"id", "user_local"},
              {"email", "dev@example.com"},
              {"name", "Local Developer"},
              {"billing", subscribed_billing()}};
    convex.on("users:me", ConvexReply::of(user));
    convex.on("users:ensureMe", ConvexReply::of("user_local"));
    convex.on("workspaces:listMine",
              ConvexReply::of(Json{{"workspaces", Json::array({personal_workspace(), team_workspace()})},
                                   {"isDone", true},
                                   {"continueCursor", "end"}}));
    convex.on("workspaces:get", [](const zantrove::testing::ConvexCall& call) {
        const bool personal = call.args.value("workspaceId", "") == "ws_personal";
        return ConvexReply::of(personal ? personal_workspace() : team_workspace());
    });
    convex.on("teams:listMembers", ConvexReply::of(sample_members()));
    convex.on("workspaces:listMembers", ConvexReply::of(sample_members()));
    convex.on("workspaces:setMembers", ConvexReply::of(nullptr));
    convex.on("workspaces:leave", ConvexReply::of(nullptr));
    convex.on("workspaces:create", ConvexReply::of("ws_created"));
    convex.on("teams:create", ConvexReply::of("http://127.0.0.1/team-created"));
    convex.on("teams/management:token", ConvexReply::of("local-management-token"));
    convex.on("billing/stripe:manage", ConvexReply::of("http://127.0.0.1/billing"));
}

void write_record(const ConvexDouble& convex, const std::string& path) {
    std::ofstream file(path);
    for (const auto& call : convex.calls())
        file << Json{{"path", call.path}, {"args", call.args}}.dump() << "\n";
}

ConvexReply reply_from(const Json& spec) {
    ConvexReply reply;
    if (spec.contains("errorData")) {
        reply = ConvexReply::application_error(spec.value("error", ""), spec["errorData"]);
    } else if (spec.contains("error")) {
        reply = ConvexReply::error(spec["error"].get<std::string>());
    } else {
        reply = ConvexReply::of(spec.value("value", Json(nullptr)));
    }
    return reply.after(std::chrono::milliseconds(spec.value("delayMs", 0)));
}

}  // namespace

int main(int argc, char** argv) {
    ConvexDouble::Options options;
    std::string script_path;
    std::string record_path;
    long lifetime_seconds = 3600;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "convex-double: " << arg << " needs a value\n";
            return 2;
        }
        std::string value = argv[++i];
        if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::stoi(value));
        } else if (arg == "--script") {
            script_path = value;
        } else if (arg == "--lifetime-seconds") {
            lifetime_seconds = std::stol(value);
        } else if (arg == "--record") {
            record_path = value;
        } else {
            std::cerr << "convex-double: unknown option " << arg << "\n";
            return 2;
        }
    }

    zantrove::testing::block_stop_signals();

    ConvexDouble convex(options);
    serve_samples(convex);
    if (!script_path.empty()) {
        std::ifstream file(script_path);
        Json script = Json::parse(file);
        if (script.contains("functions")) {
            for (const auto& [path, spec] : script["functions"].items())
                convex.on(path, reply_from(spec));
        }
        if (script.contains("rejectTokens")) {
            for (const auto& token : script["rejectTokens"])
                convex.reject_token(token.get<std::string>());
        }
    }

    std::cout << convex.url() << std::endl;

    zantrove::testing::wait_for_stop(std::chrono::seconds(lifetime_seconds));
    convex.stop();
    if (!record_path.empty()) write_record(convex, record_path);
    return 0;
}
