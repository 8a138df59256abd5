/*
 * Turns a command call into something a test can wait for: the responder's lambda fulfils a
 * promise and reply() waits on its future, so the answer may come from another thread.
 */
#include "tests/desktop/command_calls.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove::testing {

desktop::AccountConnector unused_connector() {
    // Without a co_ keyword the lambda is a plain function, so the error leaves the call itself,
    // before anything is awaited.
    return [](AuthSession) -> boost::asio::awaitable<AccountConnection> {
        throw Error("This test has no backend to connect to.");
    };
}

std::string Reply::rejection_text() const {
    const auto value = json();
    return rejected && value.is_string() ? value.get<std::string>() : std::string();
}

// The members are initialised in declaration order, so the promise exists before its future is
// taken. The lambda holds its own shared pointer, which keeps the promise alive for an answer that
// comes after this object is gone.
PendingCall::PendingCall(std::string name, std::string args_text)
    : promise_(std::make_shared<std::promise<Reply>>()),
      future_(promise_->get_future()),
      call_{std::move(name), nlohmann::json::parse(args_text), args_text, "main",
            framework::Responder([promise = promise_](bool rejected, std::string text) {
                // A promise takes one value; a second answer would throw here.
                promise->set_value(Reply{rejected, std::move(text)});
            })} {}

Reply PendingCall::reply() {
    if (future_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer to " << call_.name;
        // The quoted text is valid JSON, so a caller that goes on to parse the reply does not
        // throw.
        return Reply{true, "\"no answer\""};
    }
    // Getting the value empties the future, so reply() can be called once per call.
    return future_.get();
}

}  // namespace zantrove::testing
