#include "desktop/src/commands/command.hpp"

#include <optional>
#include <string>
#include <variant>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/trace.hpp"
#include "packages/base/src/error.hpp"
#include "packages/client-log/src/log_id.hpp"
#include "packages/client-log/src/panic.hpp"

namespace zantrove::desktop {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNotAvailable = "This command is not available in this build yet.";

// The call's span: none for a command without one, and none while INFO is off for its target (then no trace
// identifier is drawn, and nothing the body sends carries one).
log::Span command_span(const CommandInfo& info) {
    if (info.span == SpanTarget::none) return {};
    const std::string_view target = info.span == SpanTarget::logs ? kLogsTarget : kCommandsTarget;
    if (!log::enabled(log::Level::Info, target)) return {};
    return log::Span::create(log::Level::Info, target, info.name, {{"trace", new_log_id()}});
}

// A value the body could not write as JSON: the call is rejected with the failure's text alone.
struct UnwrittenAnswer {
    std::string text;
};

using Outcome = std::variant<Answer, CommandError, UnwrittenAnswer>;

// A failed body's outcome: a value it could not write as JSON is rejected with the failure's text alone; any other
// failure becomes the command's error.
Outcome failure_outcome(std::string_view operation, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EncodeError& error) {
        return UnwrittenAnswer{error.message()};
    } catch (...) {
        return Outcome(std::in_place_index<1>, command_failure(operation, failure));
    }
}

asio::awaitable<Outcome> outcome_of(std::string_view operation, asio::awaitable<Answer> body,
                                    detail::FailureSettle settle) {
    std::exception_ptr failure;
    try {
        Answer answer = co_await std::move(body);
        co_return Outcome(std::in_place_index<0>, std::move(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    Outcome outcome = failure_outcome(operation, failure);
    if (auto* error = std::get_if<CommandError>(&outcome); error != nullptr && settle) co_await settle(*error);
    co_return outcome;
}

void answer(const framework::Responder& responder, const Outcome& outcome) {
    if (const auto* value = std::get_if<Answer>(&outcome)) {
        responder.resolve(*value);
    } else if (const auto* error = std::get_if<CommandError>(&outcome)) {
        responder.reject(error->to_json());
    } else {
        responder.reject_text(std::get<UnwrittenAnswer>(outcome).text);
    }
}

}  // namespace

CommandError command_failure(std::string_view operation, const std::exception_ptr& failure) {
    if (is_programming_error(failure)) {
        log::critical(kCommandsTarget, "A dashboard command ended abnormally.",
                      {{"operation", operation}, {"error", failure}});
    }
    return CommandError(operation, failure);
}

namespace detail {

void throw_not_available() {
    throw Error(std::string(kNotAvailable));
}

asio::awaitable<Answer> not_available() {
    throw_not_available();
    co_return nullptr;
}

asio::awaitable<void> run_body(CommandInfo info, framework::Responder responder, asio::awaitable<Answer> body,
                               FailureSettle settle) {
    std::optional<Outcome> outcome;
    {
        const log::Span span = command_span(info);
        outcome.emplace(co_await in_span(span, outcome_of(info.name, std::move(body), std::move(settle))));
    }
    answer(responder, *outcome);
}

void run_inline_body(CommandInfo info, const framework::Responder& responder, const std::function<Answer()>& body) {
    std::optional<Outcome> outcome;
    {
        const log::Span span = command_span(info);
        const log::Span::Guard entered = span.enter();
        try {
            outcome.emplace(std::in_place_index<0>, body());
        } catch (...) {
            outcome.emplace(failure_outcome(info.name, std::current_exception()));
        }
    }
    answer(responder, *outcome);
}

}  // namespace detail

}  // namespace zantrove::desktop
