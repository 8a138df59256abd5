#include "desktop/src/snapshot.hpp"

#include <exception>

#include "apps/service/src/auth/workos.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

std::optional<std::string> sign_in_expired_text(const AuthSession& session) {
    if (session.store->get()) return std::nullopt;
    SessionFile record = load_session_file(session.state_dir);
    if (!record.sign_in_error) return std::nullopt;
    return SessionExpired(*record.sign_in_error).message();
}

AccountSummary load_account_summary(const AuthSession& session) {
    AccountSummary summary;
    summary.configured = !session.client_id.empty();
    try {
        if (auto expired = sign_in_expired_text(session)) {
            summary.error = std::move(expired);
            return summary;
        }
        if (!has_stored_credential(session)) return summary;
        summary.user = load_session_file(session.state_dir).user;
    } catch (const std::exception& error) {
        summary.user.reset();
        summary.error = render_chain(error);
    }
    return summary;
}

nlohmann::ordered_json account_summary_json(const AccountSummary& summary) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["configured"] = summary.configured;
    if (summary.user) {
        nlohmann::ordered_json user = nlohmann::ordered_json::object();
        user["id"] = summary.user->id;
        user["email"] = summary.user->email;
        user["name"] = summary.user->name ? nlohmann::ordered_json(*summary.user->name) : nlohmann::ordered_json();
        out["user"] = std::move(user);
    } else {
        out["user"] = nullptr;
    }
    out["error"] = summary.error ? nlohmann::ordered_json(*summary.error) : nlohmann::ordered_json();
    return out;
}

}  // namespace zantrove::desktop
