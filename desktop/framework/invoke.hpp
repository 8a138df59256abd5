#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantrove::framework {

class App;

// The one answer to a call of the page. Copies share the call; the first answer wins and later ones are ignored.
// Answering is allowed from any thread: the answer is delivered to the page on the main thread. A call whose
// responders are all gone without an answer is rejected, so the page's promise never hangs.
class Responder {
public:
    // Receives the answer: the JSON text of the result, or the rejection (a JSON value) when `rejected`.
    using Deliver = std::function<void(bool rejected, std::string json_text)>;

    explicit Responder(Deliver deliver);

    // Resolves the page's promise with a JSON value, or with JSON text made elsewhere ("null" for no value).
    // (A plain nlohmann::json converts; ordered_json keeps the order of its keys.)
    void resolve(const nlohmann::ordered_json& value) const;
    void resolve_json_text(std::string json_text) const;
    // Rejects the page's promise with a JSON value (a CommandError object) or with a plain text.
    void reject(const nlohmann::ordered_json& value) const;
    void reject_text(const std::string& text) const;

    bool answered() const;

private:
    struct Call;
    std::shared_ptr<Call> call_;
};

// One call of the page: the command name, the arguments (a JSON object, and the text it was parsed from, for
// decoders that check more than nlohmann does) and the responder.
struct Invocation {
    std::string name;
    nlohmann::json args;
    std::string args_text;
    std::string window_label;
    Responder responder;
};

// The shell's handler of the page's commands. It runs on the main thread and either answers at once or hands the
// responder to a task. It returns false for a name it does not know; the framework then rejects the call itself.
using InvokeHandler = std::function<bool(App&, Invocation&)>;

// The framework's own rejection texts: an unknown command; an argument that does not bind (`detail` says why); a
// managed state that a command takes under the parameter name `parameter` and that is not registered.
std::string command_not_found_text(const std::string& name);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);
std::string state_not_managed_text(std::string_view command, std::string_view parameter);

}  // namespace zantrove::framework
