// The daemon double: a stand-in for the `zantrove` command-line tool that ships inside the app. It answers
// `zantrove --version` and serves the local API as `zantrove daemon` on the socket of the current HOME and
// XDG_RUNTIME_DIR (on Windows the named pipe of USERPROFILE), one request line per connection.
//
// Its behaviour comes from a JSON script named by ZANTROVE_DAEMON_SCRIPT; without one it plays a plausible daemon
// for local runs (a few agents, a failed ping, a trickle of activity). Every key is optional:
//
//   "version": "0.14.0"          version for --version ("zantrove {version}") and the probe reply
//   "versionOutput": "text"      exact standard output of --version instead
//   "versionExitCode": 0         exit code of --version
//   "versionDelayMs": 0          pause before --version answers
//   "startDelayMs": 0            pause before `daemon` starts listening
//   "startExitCode": 3           `daemon` writes "startError" to standard error and exits with this code
//   "startError": "text"
//   "lifetimeMs": 60000          `daemon` stops by itself after this long (default: only on shutdown or a signal)
//   "exitDelayMs": 0             pause between closing the socket and exiting, as a daemon winding down takes
//   "requestLog": "/path"        every request line received is appended to this file, one per line
//   "executable": "/path"        the probe's executable (default: this program)
//   "status": {...}              keys merged over the default status reply data
//   "agents": [AgentView, ...]   the agent list (default: five sample agents), served in pages
//   "pageSize": 2                agents per page; the cursor is the index of the next agent as text
//   "events": [item, ...]        the activity stream after its reply line; an item is
//                                {"afterMs": n, "event": {...}} (an `at` is added when missing) or
//                                {"afterMs": n, "raw": "text"} (written as given, a line feed added unless
//                                "noNewline": true)
//   "streamEnd": "hold"          after the events: "hold" the connection open, "close" it, or "loop" the events
//   "replies": {"<command>": spec or [spec, ...]}
//                                scripted replies; a list is used in order and its last entry repeats. A spec is
//                                {"data": value} (an ok reply), {"error": "text"} (an error reply),
//                                {"raw": "text"} (exact bytes), {"close": true} (close without replying) or
//                                {"exit": n} (the whole daemon exits with code n), each with an optional
//                                "delayMs" first. For "activity" the spec stands for the reply line only.
//
//   "ignoreShutdown": true       "shutdown" is answered ok but the daemon goes on serving
//
// "shutdown" replies ok and stops the daemon (unless ignoreShutdown, or refused with a scripted error);
// "applyPolicy" changes the status's effectivePolicy; "reportAgents" adds the reported agents to the agent list;
// "mcpTools", "mcp", "hostedPings" and "hostedPingFailed" give small plausible answers. The socket file is removed
// when the daemon stops, and the daemon stops by itself once its socket file is gone or replaced (a test's
// temporary folder removed, another daemon started).

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "apps/service/src/local_api/client.hpp"
#include "packages/base/src/error.hpp"
#include "tests/doubles/daemon/endpoint.hpp"

namespace asio = boost::asio;
using zantrove::LocalSocket;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
constexpr std::size_t kClientsBetweenTurns = 4;

double now_millis() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Json load_script() {
    const char* path = std::getenv("ZANTROVE_DAEMON_SCRIPT");
    if (path == nullptr || *path == '\0') return Json::object();
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read the daemon script ") + path);
    return Json::parse(in);
}

Json sample_agents() {
    const double now = now_millis();
    Json agents = Json::array();
    const char* names[] = {"codex-frontend", "claude-reviewer", "codex-api", "claude-docs", "codex-infra"};
    for (int i = 0; i < 5; ++i) {
        Json agent = Json::object();
        agent["id"] = "agent_" + std::to_string(i + 1);
        agent["workspaceId"] = "ws_local";
        agent["name"] = names[i];
        agent["description"] = i % 2 == 0 ? Json("Works on " + std::string(names[i]).substr(6)) : Json(nullptr);
        agent["createdAt"] = now - 86400000.0 * (i + 1);
        if (i < 3) {
            Json runtime = Json::object();
            runtime["threadId"] = "thread_" + std::to_string(i + 1);
            runtime["cwd"] = "/home/dev/src/project-" + std::to_string(i + 1);
            runtime["currentWork"] = i == 0 ? "Wiring the dashboard" : "Idle";
            runtime["embeddingStatus"] = "ready";
            runtime["embeddingError"] = nullptr;
            runtime["status"] = i == 0 ? "working" : "idle";
            runtime["lastSeenAt"] = now - 5000.0 * i;
            runtime["lastActiveAt"] = now - 60000.0 * i;
            agent["runtime"] = runtime;
        } else {
            agent["runtime"] = nullptr;
        }
        agents.push_back(agent);
    }
    return agents;
}

Json sample_events() {
    // A trickle: a tool call every few seconds, now and then a ping answer.
    Json events = Json::array();
    const char* actors[] = {"codex-frontend", "claude-reviewer", "codex-api"};
    for (int i = 0; i < 6; ++i) {
        const std::string id = "act_" + std::to_string(i);
        const bool ping = i % 3 == 2;
        for (const char* phase : {"started", ping && i == 5 ? "failed" : "completed"}) {
            Json event = Json::object();
            event["id"] = id;
            event["kind"] = ping ? "ping_answer" : "tool_call";
            event["phase"] = phase;
            event["actor"] = Json{{"name", actors[i % 3]}, {"threadId", "thread_" + std::to_string(i % 3 + 1)}};
            event["peer"] = Json{{"name", actors[(i + 1) % 3]}, {"threadId", nullptr}};
            event["detail"] = ping ? "Answering a ping" : "zantrove.list_agents";
            event["error"] = std::string(phase) == "failed" ? Json("The peer went away.") : Json(nullptr);
            events.push_back(Json{{"afterMs", std::string(phase) == "started" ? 3000 : 1500}, {"event", event}});
        }
    }
    return events;
}

// Reads a request line's command (its last top-level "command", as the parsed request keeps it) while checking that
// the whole line is JSON, without building the request. Empty when the line is not JSON or its command is not a
// string.
class CommandReader final : public nlohmann::json_sax<Json> {
public:
    static std::string read(const std::string& line) {
        CommandReader reader;
        return Json::sax_parse(line, &reader) ? std::move(reader.command_) : std::string();
    }

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool string(string_t& text) override { return value(&text); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        is_command_ = depth_ == 1 && name == "command";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value, `text` when it is a string.
    bool value(const string_t* text) {
        if (is_command_) command_ = text != nullptr ? *text : std::string();
        is_command_ = false;
        return true;
    }
    bool open() {
        value(nullptr);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool is_command_ = false;
    std::string command_;
};

class Daemon {
public:
    Daemon(asio::io_context& io, Json script, std::filesystem::path socket_path)
        : io_(io), script_(std::move(script)), endpoint_(io, std::move(socket_path)) {
        agents_ = script_.contains("agents") ? script_["agents"] : sample_agents();
        events_ = script_.contains("events") ? script_["events"] : sample_events();
        if (!script_.contains("events") && !script_.contains("streamEnd")) script_["streamEnd"] = "loop";
    }

    void listen() {
        endpoint_.open();
        asio::co_spawn(io_, accept_loop(), asio::detached);
    }

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        endpoint_.close();
        io_.stop();
    }

    // Whether the endpoint is still the one this daemon serves.
    bool owns_socket() const { return endpoint_.owned(); }

private:
    asio::awaitable<void> accept_loop() {
        for (std::size_t accepted = 1;; ++accepted) {
            // Clients answered without the event loop do not hold up its timers and streams for long.
            if (accepted % kClientsBetweenTurns == 0) co_await asio::post(io_, asio::use_awaitable);
            std::optional<zantrove::doubles::Client> client;
            try {
                client = co_await endpoint_.accept();
            } catch (const std::exception&) {
            }
            if (!client) co_return;
            try {
                serve(std::move(*client));
            } catch (const std::exception&) {
                // The connection closes without a reply, as when its coroutine fails.
            }
        }
    }

    // The next scripted reply for a command, if the script has one.
    const Json* scripted(const std::string& command) {
        if (!script_.contains("replies") || !script_["replies"].contains(command)) return nullptr;
        const Json& spec = script_["replies"][command];
        if (!spec.is_array()) return &spec;
        if (spec.empty()) return nullptr;
        std::size_t& used = reply_index_[command];
        const Json& chosen = spec[std::min(used, spec.size() - 1)];
        ++used;
        return &chosen;
    }

    // {"status":"ok","data":...} written around the data's own text, without copying the data into a new object.
    static std::string ok_line(const Json& data) { return "{\"status\":\"ok\",\"data\":" + data.dump() + "}\n"; }
    static std::string error_line(const std::string& message) {
        return Json{{"status", "error"}, {"message", message}}.dump() + "\n";
    }

    // Writes all of `bytes`; false when the client has gone.
    static asio::awaitable<bool> send(LocalSocket& socket, std::string_view bytes) {
        try {
            co_await zantrove::write_all(socket, bytes);
        } catch (const std::exception&) {
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> pause(double millis) {
        if (millis <= 0) co_return;
        asio::steady_timer timer(io_, std::chrono::milliseconds(static_cast<long long>(millis)));
        co_await timer.async_wait(kTuple);
    }

    void log_request(const std::string& line) {
        if (!script_.contains("requestLog")) return;
        std::ofstream out(script_["requestLog"].get<std::string>(), std::ios::app);
        out << line << "\n";
    }

    // The status reply's text. It is made again only when what it says changes: the policy, or the millisecond of
    // now that its times are counted back from.
    const std::string& status_reply() {
        const double now = now_millis();
        if (status_reply_.empty() || now != status_made_at_ || read_only_ != status_policy_.first ||
            network_access_ != status_policy_.second) {
            status_reply_ = ok_line(status_data(now));
            status_made_at_ = now;
            status_policy_ = {read_only_, network_access_};
        }
        return status_reply_;
    }

    // The status reply's data. It is made once, the defaults with the script's keys merged over them; each call
    // brings up to date what moves (the policy and the times) unless the script fixes it.
    const Json& status_data(double now) {
        if (!status_) status_ = initial_status();
        const auto moves = [this](const char* key) {
            return !script_.contains("status") || !script_["status"].contains(key);
        };
        Json& status = *status_;
        if (moves("effectivePolicy")) {
            status["effectivePolicy"]["read_only"] = read_only_;
            status["effectivePolicy"]["network_access"] = network_access_;
        }
        if (moves("lastSyncAt")) status["lastSyncAt"] = now - 4000;
        if (moves("failedPings")) status["failedPings"][0]["createdAt"] = now - 600000;
        return status;
    }

    Json initial_status() {
        Json status = Json::object();
        status["workspaceId"] = "ws_local";
        status["effectivePolicy"] = Json{{"read_only", read_only_}, {"network_access", network_access_}};
        status["lastSyncAt"] = now_millis() - 4000;
        status["lastSyncError"] = nullptr;
        status["signInRequired"] = false;
        status["runtimes"] = Json{{"codex", true}, {"claude", true}, {"multiwork", false}, {"errors", Json::array()}};
        Json ping = Json::object();
        ping["id"] = "ping_1";
        ping["kind"] = "ask";
        ping["senderAgentId"] = "agent_1";
        ping["senderName"] = "codex-frontend";
        ping["recipientAgentId"] = "agent_4";
        ping["recipientName"] = "claude-docs";
        ping["message"] = "Which page documents the sync protocol?";
        ping["status"] = "failed";
        ping["deliveryStatus"] = "undeliverable";
        ping["createdAt"] = now_millis() - 600000;
        ping["error"] = "The recipient is offline.";
        status["failedPings"] = Json::array({ping});
        status["failedPingsError"] = nullptr;
        if (script_.contains("status")) {
            for (auto& [key, value] : script_["status"].items())
                status[key] = value;
        }
        return status;
    }

    Json agents_page(const Json& request, std::string& error) {
        std::size_t start = 0;
        if (request.contains("cursor") && request["cursor"].is_string()) {
            const std::string cursor = request["cursor"].get<std::string>();
            try {
                std::size_t used = 0;
                start = std::stoul(cursor, &used);
                if (used != cursor.size() || start > agents_.size()) throw std::out_of_range("cursor");
            } catch (const std::exception&) {
                error = "Unknown agent cursor.";
                return nullptr;
            }
        }
        const std::size_t size = script_.value("pageSize", std::size_t{2});
        Json page = Json::object();
        Json agents = Json::array();
        for (std::size_t i = start; i < agents_.size() && i < start + size; ++i)
            agents.push_back(agents_[i]);
        page["agents"] = agents;
        page["cursor"] = start + size < agents_.size() ? Json(std::to_string(start + size)) : Json(nullptr);
        return page;
    }

    asio::awaitable<void> stream_events(LocalSocket& socket) {
        const std::string end = script_.value("streamEnd", std::string("hold"));
        do {
            for (const Json& item : events_) {
                co_await pause(item.value("afterMs", 0.0));
                std::string line;
                if (item.contains("raw")) {
                    line = item["raw"].get<std::string>();
                    if (!item.value("noNewline", false)) line += "\n";
                } else {
                    Json event = item.value("event", Json::object());
                    if (event.is_object() && !event.contains("at")) {
                        // Stamped now, right after the id as the daemon writes it.
                        Json stamped = Json::object();
                        for (auto& [key, value] : event.items()) {
                            stamped[key] = value;
                            if (key == "id") stamped["at"] = now_millis();
                        }
                        if (!stamped.contains("at")) stamped["at"] = now_millis();
                        event = std::move(stamped);
                    }
                    line = event.dump() + "\n";
                }
                if (!co_await send(socket, line)) co_return;
            }
        } while (end == "loop" && !events_.empty());
        if (end == "close") co_return;
        // Hold the connection until the client goes away.
        char byte;
        for (;;) {
            auto [code, count] = co_await socket.async_read_some(asio::buffer(&byte, 1), kTuple);
            if (code) co_return;
        }
    }

    // What the daemon does with a request, decided as soon as its line has come.
    struct Answer {
        std::string command;
        const Json* spec = nullptr;  // a scripted reply, read once its pause is over
        double delay_ms = 0;
        std::string reply;
        bool refused = false;
        // Whether it is answered and ended at once: no pause before the reply and no stream after it.
        bool immediate() const { return delay_ms <= 0 && command != "activity"; }
    };

    // A client whose request has come whole with its connection and needs no waiting is answered here, without the
    // event loop; any other goes on as a coroutine.
    void serve(zantrove::doubles::Client client) {
        std::optional<std::string> line = client.request_now(kMaxRequestBytes);
        if (!line) {
            asio::co_spawn(io_, serve_later(client.socket(), client.received()), asio::detached);
            return;
        }
        Answer answer = answer_to(*line);
        std::size_t sent = 0;
        if (answer.immediate()) {
            if (answer.spec != nullptr && !settle(answer)) return;
            sent = client.send_now(answer.reply);
            if (sent == answer.reply.size()) {
                client.end();
                if (stops_daemon(answer)) stop();
                return;
            }
        }
        asio::co_spawn(io_, finish(client.socket(), std::move(answer), sent), asio::detached);
    }

    asio::awaitable<void> serve_later(LocalSocket socket, std::string received) {
        const std::optional<std::string> line =
            co_await zantrove::doubles::read_request_line(socket, kMaxRequestBytes, std::move(received));
        if (!line) co_return;
        co_await finish(std::move(socket), answer_to(*line), 0);
    }

    // The pause, the rest of the reply from byte `sent` on, the stream, the end.
    asio::awaitable<void> finish(LocalSocket socket, Answer answer, std::size_t sent) {
        co_await pause(answer.delay_ms);
        if (answer.spec != nullptr && !settle(answer)) co_return;
        if (!co_await send(socket, std::string_view(answer.reply).substr(sent))) co_return;
        if (answer.command == "activity") {
            co_await stream_events(socket);
            co_return;
        }
        // The reply is whole: the client sees its end at once, not after this coroutine has wound down.
        zantrove::doubles::end_sending(socket);
        if (stops_daemon(answer)) {
            boost::system::error_code ignored;
            socket.close(ignored);
            stop();
        }
    }

    bool stops_daemon(const Answer& answer) {
        return answer.command == "shutdown" && !answer.refused && !script_.value("ignoreShutdown", false);
    }

    // Reads a scripted reply once its pause is over; false when the connection is to close without one.
    bool settle(Answer& answer) {
        const Json& spec = *std::exchange(answer.spec, nullptr);
        if (spec.contains("exit")) std::_Exit(spec.at("exit").get<int>());
        if (spec.value("close", false)) return false;
        if (spec.contains("raw")) answer.reply = spec.at("raw").get<std::string>();
        if (spec.contains("error")) {
            answer.reply = error_line(spec.at("error").get<std::string>());
            answer.refused = true;
        }
        if (spec.contains("data")) answer.reply = ok_line(spec.at("data"));
        return true;
    }

    Answer answer_to(const std::string& line) {
        log_request(line);
        Answer answer;
        answer.command = CommandReader::read(line);
        if (answer.command.empty()) {
            answer.reply = error_line("The request is not a local API request.");
            return answer;
        }
        if ((answer.spec = scripted(answer.command)) != nullptr) {
            answer.delay_ms = answer.spec->value("delayMs", 0.0);
            return answer;
        }
        // Only these commands read more of the request than its command.
        const bool whole = answer.command == "agents" || answer.command == "applyPolicy" || answer.command == "mcp" ||
                           answer.command == "reportAgents";
        answer.reply = builtin_reply(answer.command, whole ? Json::parse(line) : Json());
        return answer;
    }

    std::string builtin_reply(const std::string& command, const Json& request) {
        if (command == "probe") {
            return ok_line(Json{{"version", script_.value("version", std::string(ZANTROVE_DOUBLE_VERSION))},
                                {"executable", script_.value("executable", self_path_)}});
        }
        if (command == "status") return status_reply();
        if (command == "agents") {
            std::string error;
            Json page = agents_page(request, error);
            return error.empty() ? ok_line(page) : error_line(error);
        }
        if (command == "applyPolicy") {
            try {
                read_only_ = request.at("policy").at("read_only").get<bool>();
                network_access_ = request.at("policy").at("network_access").get<bool>();
                return ok_line(nullptr);
            } catch (const std::exception&) {
                return error_line("The policy is not valid.");
            }
        }
        if (command == "activity" || command == "shutdown" || command == "hostedPingFailed") return ok_line(nullptr);
        if (command == "mcpTools") {
            return ok_line(Json{{"tools", Json::array({Json{{"name", "list_agents"}}, Json{{"name", "ask"}}})}});
        }
        if (command == "mcp") {
            const Json body = request.value("body", Json());
            const Json id = body.is_object() && body.contains("id") ? body["id"] : Json(nullptr);
            return ok_line(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}});
        }
        if (command == "hostedPings") return ok_line(Json::array());
        if (command == "reportAgents") {
            for (const Json& hosted : request.value("agents", Json::array())) {
                Json agent = Json::object();
                agent["id"] = "hosted_" + hosted.value("sessionId", std::string());
                agent["workspaceId"] = "ws_local";
                agent["name"] = hosted.value("name", std::string());
                agent["description"] = hosted.value("description", Json());
                agent["createdAt"] = now_millis();
                agent["runtime"] = nullptr;
                agents_.push_back(agent);
            }
            return ok_line(nullptr);
        }
        return error_line("Unsupported command " + command + ".");
    }

    asio::io_context& io_;
    Json script_;
    zantrove::doubles::Endpoint endpoint_;
    const std::string self_path_ = zantrove::doubles::self_path();
    Json agents_;
    Json events_;
    std::map<std::string, std::size_t> reply_index_;
    std::optional<Json> status_;
    std::string status_reply_;
    double status_made_at_ = 0;
    std::pair<bool, bool> status_policy_;
    bool read_only_ = true;
    bool network_access_ = false;
    bool stopped_ = false;
};

int run_version(const Json& script) {
    const double delay = script.value("versionDelayMs", 0.0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(delay)));
    if (script.contains("versionOutput")) {
        std::cout << script["versionOutput"].get<std::string>() << std::flush;
    } else {
        std::cout << "zantrove " << script.value("version", std::string(ZANTROVE_DOUBLE_VERSION)) << "\n" << std::flush;
    }
    return script.value("versionExitCode", 0);
}

int run_daemon(const Json& script) {
    const double delay = script.value("startDelayMs", 0.0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(delay)));
    if (script.contains("startExitCode")) {
        std::cerr << script.value("startError", std::string("zantrove daemon failed to start")) << "\n";
        return script["startExitCode"].get<int>();
    }
    const auto socket_path = zantrove::pipe_name(zantrove::Paths::from_environment());
    asio::io_context io;
    Daemon daemon(io, script, socket_path);
    daemon.listen();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& code, int) {
        if (!code) daemon.stop();
    });
    asio::steady_timer lifetime(io);
    if (script.contains("lifetimeMs")) {
        lifetime.expires_after(std::chrono::milliseconds(script["lifetimeMs"].get<long long>()));
        lifetime.async_wait([&](const boost::system::error_code& code) {
            if (!code) daemon.stop();
        });
    }
    // Stop once the socket file is gone or is no longer ours.
    asio::steady_timer watch(io);
    std::function<void()> check = [&] {
        watch.expires_after(std::chrono::milliseconds(250));
        watch.async_wait([&](const boost::system::error_code& code) {
            if (code) return;
            if (!daemon.owns_socket()) {
                daemon.stop();
                return;
            }
            check();
        });
    };
    check();
    io.run();
    daemon.stop();
    const double exit_delay = script.value("exitDelayMs", 0.0);
    if (exit_delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(exit_delay)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Json script = load_script();
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "--version") return run_version(script);
        if (command == "daemon") return run_daemon(script);
        std::cerr << "usage: zantrove --version | zantrove daemon\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "zantrove: " << zantrove::render_chain(std::current_exception()) << "\n";
        return 1;
    }
}
