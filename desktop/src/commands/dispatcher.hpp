#pragma once

#include <memory>

#include "desktop/framework/app.hpp"
#include "desktop/framework/invoke.hpp"
#include "desktop/src/commands/command_context.hpp"

namespace zantrove::desktop {

// The application's one command handler, on the main thread: a name that is exactly one of the 24 commands is
// handled (true), whatever then becomes of the call; any other name is not (false) and the framework rejects the
// call itself. It never waits for a task and writes nothing to the log.
bool invoke_handler(framework::App& app, framework::Invocation& call,
                    const std::shared_ptr<const CommandContext>& context);

// invoke_handler over this context, for the framework's builder.
framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandContext> context);

}  // namespace zantrove::desktop
