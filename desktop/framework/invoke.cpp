/*
 * Carries one answer per call from whichever Responder copy speaks first to the Deliver callback.
 * The copies share a Call whose atomic flag is claimed before delivery, and the Call's destructor
 * rejects when nobody claimed it. JSON values are turned into text before the flag is claimed, so
 * a value that fails to serialize can still become a rejection.
 */
#include "desktop/framework/invoke.hpp"

#include <atomic>

namespace zantrove::framework {

struct Responder::Call {
    explicit Call(Deliver deliver) : deliver(std::move(deliver)) {}
    ~Call() {
        // Runs when the last copy is dropped, on the thread that drops it.
        if (!done.exchange(true)) deliver(true, nlohmann::json("The command ended without an answer.").dump());
    }

    void answer(bool rejected, std::string json_text) {
        // The exchange tests and sets in one step, so of two threads answering at once only one
        // sees false and delivers.
        if (done.exchange(true)) return;
        deliver(rejected, std::move(json_text));
    }

    Deliver deliver;
    std::atomic<bool> done = false;
};

Responder::Responder(Deliver deliver) : call_(std::make_shared<Call>(std::move(deliver))) {}

void Responder::resolve(const nlohmann::ordered_json& value) const {
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8.
        text = value.dump();
    } catch (const std::exception& error) {
        reject_text(std::string("The command's result could not be serialized: ") + error.what());
        return;
    }
    call_->answer(false, std::move(text));
}

// The text is passed on unparsed, so the caller must supply valid JSON.
void Responder::resolve_json_text(std::string json_text) const {
    call_->answer(false, std::move(json_text));
}

void Responder::reject(const nlohmann::ordered_json& value) const {
    std::string text;
    try {
        text = value.dump();
    } catch (const std::exception& error) {
        text = nlohmann::json(std::string("The command's error could not be serialized: ") + error.what()).dump();
    }
    call_->answer(true, std::move(text));
}

void Responder::reject_text(const std::string& text) const {
    // The replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing.
    call_->answer(true, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const {
    // True as soon as an answer is claimed, which can be before its delivery has finished.
    return call_->done.load();
}

std::string command_not_found_text(const std::string& name) {
    return "Command " + name + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string state_not_managed_text(std::string_view command, std::string_view parameter) {
    return "state not managed for field `" + std::string(parameter) + "` on command `" + std::string(command) +
           "`: register it with the application before the first call";
}

}  // namespace zantrove::framework
