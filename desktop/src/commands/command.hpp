#pragma once

// The frame every command of the page runs in. A command is one row of the command table: its name, how it runs
// (as a task of its own on the async runtime, or at once on the main thread), its span, its arguments and the
// managed states it binds, and its body. The body's parameters say what it is given: its arguments struct first
// (see arguments.hpp), then any of `framework::App&` (bound as "app"), `DesktopState&` ("state"),
// `ServiceController&` ("controller") and `const CommandContext&`, in the order the table lists them:
//
//     asio::awaitable<Answer> select_workspace(WorkspaceArguments args, ServiceController& controller);
//     task_command("select_workspace", SpanTarget::commands, select_workspace)
//
// One call: bind the arguments, then the states (a failure rejects the call with the framework's text; nothing
// runs and nothing is logged); open the span (an INFO span named after the command with a fresh `trace`, only when
// INFO is enabled for its target); run the body inside it; turn a failure into a CommandError inside the span;
// close the span; answer exactly once: the value's JSON, or the CommandError object. A body that ends abnormally (a
// programming error escapes it) is answered the same way and also logged as critical, so that it becomes a report.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/framework/invoke.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/command_context.hpp"
#include "desktop/src/commands/command_error.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

// A command's value on success; null for a command without one.
using Answer = nlohmann::ordered_json;

enum class Runs { task, main_thread };
// The span a call opens: none, or the INFO span of the target zantrove_desktop_lib::commands or ::logs.
enum class SpanTarget { none, commands, logs };

inline constexpr std::string_view kCommandsTarget = "zantrove_desktop_lib::commands";
inline constexpr std::string_view kLogsTarget = "zantrove_desktop_lib::logs";

struct CommandInfo {
    std::string_view name;
    Runs runs = Runs::task;
    SpanTarget span = SpanTarget::none;
};

template <typename Args, typename... Params>
using TaskBody = boost::asio::awaitable<Answer> (*)(Args, Params...);
template <typename Args, typename... Params>
using InlineBody = Answer (*)(Args, Params...);
// Runs after a task command's CommandError has been built (and logged), before it is answered.
using FailureHook = boost::asio::awaitable<void> (*)(CommandError& error, DesktopState& state);

// One row of the command table.
struct Command {
    CommandInfo info;
    std::vector<ArgumentSpec> arguments;
    // The managed states and handles it binds, by parameter name, in order.
    std::vector<std::string_view> states;
    // Handles one call: an inline command binds, runs and answers before it returns; a task command moves the
    // call into a new task on the runtime and returns at once.
    std::function<void(framework::App&, std::shared_ptr<const CommandContext>, framework::Invocation&)> run;
};

template <typename Args, typename... Params>
Command task_command(std::string_view name, SpanTarget span, TaskBody<Args, Params...> body,
                     FailureHook on_failure = nullptr);
template <typename Args, typename... Params>
Command inline_command(std::string_view name, SpanTarget span, InlineBody<Args, Params...> body);

// The bodies of a command that this build does not have yet: they fail with "This command is not available in this
// build yet.", so the page gets a CommandError, never a hang. Their rows already bind what the real body will take.
template <typename Args, typename... Params>
struct NotBuilt {
    static boost::asio::awaitable<Answer> task(Args, Params...);
    static Answer on_main(Args, Params...);
};

// The CommandError of a failed body; a programming error is also logged as critical ("A dashboard command ended
// abnormally.", target zantrove_desktop_lib::commands).
CommandError command_failure(std::string_view operation, const std::exception_ptr& failure);

// -- implementation --

namespace detail {

struct BindScope {
    std::string_view command;
    framework::App& app;
    const CommandContext& context;
};

template <typename State>
State& managed_state(const BindScope& scope, std::string_view parameter) {
    if (!scope.app.states().has<State>())
        throw BindingError(framework::state_not_managed_text(scope.command, parameter));
    return scope.app.state<State>();
}

// How a body parameter other than the arguments is bound.
template <typename T>
struct Bind;
template <>
struct Bind<framework::App&> {
    static constexpr std::string_view name = "app";
    static framework::App& from(const BindScope& scope) { return scope.app; }
};
template <>
struct Bind<DesktopState&> {
    static constexpr std::string_view name = "state";
    static DesktopState& from(const BindScope& scope) { return managed_state<DesktopState>(scope, name); }
};
template <>
struct Bind<ServiceController&> {
    static constexpr std::string_view name = "controller";
    static ServiceController& from(const BindScope& scope) { return managed_state<ServiceController>(scope, name); }
};
template <>
struct Bind<const CommandContext&> {
    static constexpr std::string_view name = {};  // not a managed state
    static const CommandContext& from(const BindScope& scope) { return scope.context; }
};

template <typename... Params>
std::vector<std::string_view> state_names() {
    std::vector<std::string_view> names;
    ((Bind<Params>::name.empty() ? void() : names.push_back(Bind<Params>::name)), ...);
    return names;
}

// Arguments first, in their order, then the states in parameter order (a braced list is evaluated left to right,
// so the first failure is the one reported).
template <typename Args, typename... Params>
std::tuple<Args, Params...> bind_call(const BindScope& scope, const framework::Invocation& call) {
    const json::Value object = parse_argument_object(scope.command, call.args_text);
    return std::tuple<Args, Params...>{bind_arguments<Args>(scope.command, object), Bind<Params>::from(scope)...};
}

using FailureSettle = std::function<boost::asio::awaitable<void>(CommandError&)>;

boost::asio::awaitable<void> run_body(CommandInfo info, framework::Responder responder,
                                      boost::asio::awaitable<Answer> body, FailureSettle settle);
void run_inline_body(CommandInfo info, const framework::Responder& responder, const std::function<Answer()>& body);
[[noreturn]] void throw_not_available();
boost::asio::awaitable<Answer> not_available();

template <typename Args, typename... Params>
boost::asio::awaitable<void> run_task(CommandInfo info, framework::App& app,
                                      std::shared_ptr<const CommandContext> context, framework::Invocation call,
                                      TaskBody<Args, Params...> body, FailureHook on_failure) {
    const BindScope scope{info.name, app, *context};
    std::optional<std::tuple<Args, Params...>> bound;
    FailureSettle settle;
    try {
        bound.emplace(bind_call<Args, Params...>(scope, call));
        if (on_failure != nullptr) {
            DesktopState& state = Bind<DesktopState&>::from(scope);
            settle = [on_failure, &state](CommandError& error) { return on_failure(error, state); };
        }
    } catch (const BindingError& failure) {
        call.responder.reject_text(failure.what());
        co_return;
    }
    boost::asio::awaitable<Answer> work = std::apply(body, std::move(*bound));
    co_await run_body(info, std::move(call.responder), std::move(work), std::move(settle));
}

}  // namespace detail

template <typename Args, typename... Params>
Command task_command(std::string_view name, SpanTarget span, TaskBody<Args, Params...> body, FailureHook on_failure) {
    const CommandInfo info{name, Runs::task, span};
    auto run = [info, body, on_failure](framework::App& app, std::shared_ptr<const CommandContext> context,
                                        framework::Invocation& call) {
        spawn_detached(app.runtime().executor(), detail::run_task<Args, Params...>(info, app, std::move(context),
                                                                                   std::move(call), body, on_failure));
    };
    return Command{info, argument_specs<Args>(), detail::state_names<Params...>(), std::move(run)};
}

template <typename Args, typename... Params>
Command inline_command(std::string_view name, SpanTarget span, InlineBody<Args, Params...> body) {
    const CommandInfo info{name, Runs::main_thread, span};
    auto run = [info, body](framework::App& app, std::shared_ptr<const CommandContext> context,
                            framework::Invocation& call) {
        const detail::BindScope scope{info.name, app, *context};
        std::optional<std::tuple<Args, Params...>> bound;
        try {
            bound.emplace(detail::bind_call<Args, Params...>(scope, call));
        } catch (const BindingError& failure) {
            call.responder.reject_text(failure.what());
            return;
        }
        detail::run_inline_body(info, call.responder, [&] { return std::apply(body, std::move(*bound)); });
    };
    return Command{info, argument_specs<Args>(), detail::state_names<Params...>(), std::move(run)};
}

template <typename Args, typename... Params>
boost::asio::awaitable<Answer> NotBuilt<Args, Params...>::task(Args, Params...) {
    return detail::not_available();
}

template <typename Args, typename... Params>
Answer NotBuilt<Args, Params...>::on_main(Args, Params...) {
    detail::throw_not_available();
}

}  // namespace zantrove::desktop
