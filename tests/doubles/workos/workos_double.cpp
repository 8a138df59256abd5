/*
 * Imitates the WorkOS device sign-in and token refresh over HTTP. A client first posts to
 * /authorize/device for a device code, then polls /authenticate until the code is approved by the
 * test, by the activation page or by a number of polls, and receives an access and a refresh
 * token. Each refresh token works once and is exchanged for a new pair. One State, guarded by its
 * mutex, is shared by the main server, the optional https activation server and the test's own
 * calls.
 */
#include "tests/doubles/workos/workos_double.hpp"

#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

namespace zantrove::testing {

namespace {

// Part of base_url and of the paths handle() matches; enqueue() adds it to the path it is given.
constexpr const char* kPrefix = "/user_management";

// Encodes with the URL alphabet and without padding, as JWT parts require. Three bytes become four
// characters, a remainder of one byte becomes two and of two bytes three: "f" gives "Zg".
std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended over
        // the other bits of the group.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kAlphabet[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (i + 1 < bytes.size()) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Tells form_decode that this is no hex digit, since 0 is a valid value.
    return -1;
}

// Malformed escapes are kept as they are instead of failing: "a%2Fb+c" becomes "a/b c", while
// "100%" stays "100%".
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two hex digits; the loop's own increment steps past the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

ScriptedReply json_reply(std::uint16_t status, const nlohmann::json& body) {
    return ScriptedReply{.status = status, .body = body.dump()};
}

ScriptedReply oauth_error(const std::string& code) {
    return json_reply(400, {{"error", code}});
}

}  // namespace

// Splits before decoding, so an encoded & or = stays inside its value. Order and duplicates are
// kept: "a=1&b&c=x%3Dy" gives ("a", "1"), ("b", "") and ("c", "x=y"). A trailing & adds no field.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        auto eq = pair.find('=');
        fields.emplace_back(form_decode(pair.substr(0, eq)),
                            eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return fields;
}

struct WorkosDouble::State {
    Options options;
    std::string base_url;
    std::string verification_uri;  // base_url + "/activate", or the https page's
    // Guards the counters, the device codes and the refresh tokens. It is not recursive, so code
    // that holds it must not call anything that locks it again.
    std::mutex mutex;
    int devices = 0;
    // Counts issued refresh tokens. tokens_reply() and issue_refresh_token() share it, so their
    // token names never collide.
    int tokens = 0;
    struct Device {
        int polls = 0;
        bool approved = false;
        bool denied = false;
        // Set when the code has been exchanged for tokens; from then on it is treated like an
        // unknown code.
        bool redeemed = false;
        std::string user_code;
    };
    // Keyed by device code, which is what polls send. activate() knows only the user code and
    // therefore searches the entries.
    std::map<std::string, Device> device_codes;
    std::set<std::string> refresh_tokens;

    // Gives the token the three-part shape of a JWT. The last part is just a label with the
    // serial, not a signature computed over the others, so this suits clients that read the
    // payload without verifying it.
    std::string access_token(int serial) {
        auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + options.access_token_lifetime)
                       .count();
        nlohmann::json payload = {{"sub", options.user.id}, {"sid", "session_" + std::to_string(serial)}, {"exp", exp}};
        return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
               base64url("signature-" + std::to_string(serial));
    }

    // Called with the mutex held.
    ScriptedReply tokens_reply() {
        int serial = ++tokens;
        std::string refresh = "rt_double_" + std::to_string(serial);
        refresh_tokens.insert(refresh);
        nlohmann::json user = {{"id", options.user.id}, {"email", options.user.email}};
        // A missing name is sent as an explicit null, so the key is present either way.
        user["first_name"] = options.user.first_name ? nlohmann::json(*options.user.first_name) : nullptr;
        user["last_name"] = options.user.last_name ? nlohmann::json(*options.user.last_name) : nullptr;
        return json_reply(200, {{"access_token", access_token(serial)}, {"refresh_token", refresh}, {"user", user}});
    }

    // The page the verification link opens: visiting it approves the device code of its user code.
    std::optional<ScriptedReply> activate(const RecordedRequest& request) {
        const auto query = request.target.find('?');
        std::string user_code;
        if (query != std::string::npos) {
            // If user_code is repeated in the query, the last value wins.
            for (auto& [key, value] : parse_form(std::string_view(request.target).substr(query + 1)))
                if (key == "user_code") user_code = value;
        }
        std::lock_guard lock(mutex);
        for (auto& [code, device] : device_codes) {
            // An empty code never matches. A code that is approved but not yet redeemed matches
            // again, so reloading the page succeeds until the client has fetched its tokens.
            if (!user_code.empty() && device.user_code == user_code && !device.redeemed && !device.denied) {
                device.approved = true;
                return ScriptedReply{.status = 200,
                                     .body = "Signed in: " + user_code + " is approved. You can close this page.\n",
                                     .headers = {{"Content-Type", "text/plain; charset=utf-8"}}};
            }
        }
        return ScriptedReply{.status = 404,
                             .body = "No sign-in waits for this code.\n",
                             .headers = {{"Content-Type", "text/plain; charset=utf-8"}}};
    }

    std::optional<ScriptedReply> handle(const RecordedRequest& request) {
        // Must come before the lock below, because activate() takes the same mutex itself and
        // would otherwise deadlock.
        if (request.method == "GET" && request.path() == std::string(kPrefix) + "/activate") return activate(request);
        if (request.method != "POST") return std::nullopt;
        std::map<std::string, std::string> form;
        // emplace keeps the first value of a repeated field.
        for (auto& [key, value] : parse_form(request.body))
            form.emplace(key, value);
        std::lock_guard lock(mutex);
        if (request.path() == std::string(kPrefix) + "/authorize/device") {
            if (!form.contains("client_id")) return oauth_error("invalid_request");
            // Both codes come from the same counter, so the first sign-in gets dev_1 and ZANT-1001
            // and tests can predict them.
            std::string code = "dev_" + std::to_string(++devices);
            std::string user_code = "ZANT-" + std::to_string(1000 + devices);
            device_codes[code] = {.user_code = user_code};
            const std::string link = verification_uri + "?user_code=" + user_code;
            // Runs with the mutex held: a callback that called approve() or deny() directly on
            // this double would deadlock.
            if (options.on_device_authorized) options.on_device_authorized(user_code, link);
            return json_reply(200, {{"device_code", code},
                                    {"user_code", user_code},
                                    {"verification_uri", verification_uri},
                                    {"verification_uri_complete", link},
                                    {"expires_in", 300},
                                    {"interval", options.interval}});
        }
        if (request.path() != std::string(kPrefix) + "/authenticate") return std::nullopt;
        if (!form.contains("client_id")) return oauth_error("invalid_request");
        // A missing grant_type is inserted as an empty string and ends in unsupported_grant_type.
        // The reference stays valid through later insertions because std::map does not move its
        // elements.
        const std::string& grant = form["grant_type"];
        if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
            auto device = device_codes.find(form["device_code"]);
            if (device == device_codes.end() || device->second.redeemed) return oauth_error("invalid_grant");
            Device& state = device->second;
            ++state.polls;
            // The current poll is already counted, so with a setting of 2 the first two polls are
            // pending and the third succeeds; with 0 the first one does.
            if (options.auto_approve_after_polls && state.polls > *options.auto_approve_after_polls) {
                state.approved = true;
            }
            // Checked before approval, so a denied code stays denied even if it was also approved.
            if (state.denied) return oauth_error("access_denied");
            if (!state.approved) return oauth_error("authorization_pending");
            state.redeemed = true;
            return tokens_reply();
        }
        if (grant == "refresh_token") {
            auto current = refresh_tokens.find(form["refresh_token"]);
            if (current == refresh_tokens.end()) {
                return json_reply(400, {{"error", "invalid_grant"}, {"error_description", "Session has ended."}});
            }
            // Refresh tokens rotate: the used one is removed before its successor is issued, and
            // sending it again gives invalid_grant.
            refresh_tokens.erase(current);
            return tokens_reply();
        }
        return oauth_error("unsupported_grant_type");
    }
};

WorkosDouble::WorkosDouble() : WorkosDouble(Options{}) {}

WorkosDouble::WorkosDouble(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    http_ = std::make_unique<HttpDouble>(HttpDouble::Options{.port = state_->options.port});
    // The address is taken from the server, so the server has to be created before State can hold
    // its URLs.
    state_->base_url = http_->base_url() + kPrefix;
    http_->set_handler([state = state_](const RecordedRequest& request) { return state->handle(request); });
    state_->verification_uri = state_->base_url + "/activate";
    if (state_->options.https_verification) {
        // A second server with its own certificate, serving only GET /activate without the prefix.
        // Its handler shares State, so an approval there is seen by the next poll on the main
        // server.
        verification_ = std::make_unique<HttpDouble>(
            HttpDouble::Options{.tls = make_self_signed_identity({"localhost"}, {"127.0.0.1"})});
        state_->verification_uri = verification_->base_url() + "/activate";
        verification_->set_handler([state = state_](const RecordedRequest& request) -> std::optional<ScriptedReply> {
            if (request.method != "GET" || request.path() != "/activate") return std::nullopt;
            return state->activate(request);
        });
    }
}

WorkosDouble::~WorkosDouble() = default;

std::string WorkosDouble::base_url() const {
    return state_->base_url;
}

HttpDouble& WorkosDouble::http() {
    return *http_;
}

void WorkosDouble::enqueue(const std::string& path, ScriptedReply reply) {
    http_->enqueue(std::string(kPrefix) + path, std::move(reply));
}

// Covers the main server only; visits to the https activation page are not in this list.
std::vector<RecordedRequest> WorkosDouble::requests() const {
    return http_->requests();
}

// Takes the device code, not the user code, and only sets a flag: the client learns of it at its
// next poll.
void WorkosDouble::approve(const std::string& device_code) {
    std::lock_guard lock(state_->mutex);
    state_->device_codes[device_code].approved = true;
}

void WorkosDouble::deny(const std::string& device_code) {
    std::lock_guard lock(state_->mutex);
    state_->device_codes[device_code].denied = true;
}

// Gives a test a valid refresh token without a device sign-in; it can be exchanged once like the
// others.
std::string WorkosDouble::issue_refresh_token() {
    std::lock_guard lock(state_->mutex);
    std::string token = "rt_double_" + std::to_string(++state_->tokens);
    state_->refresh_tokens.insert(token);
    return token;
}

std::vector<std::string> WorkosDouble::current_refresh_tokens() const {
    std::lock_guard lock(state_->mutex);
    // A copy in text order, not in order of issue: rt_double_10 comes before rt_double_2.
    return {state_->refresh_tokens.begin(), state_->refresh_tokens.end()};
}

void WorkosDouble::wait() {
    http_->wait();
}

}  // namespace zantrove::testing
