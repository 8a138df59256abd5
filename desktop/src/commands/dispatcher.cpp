/*
 * Routes a page call to the table entry with its name, and wraps that routing in a callable that
 * shares ownership of the command context.
 */
#include "desktop/src/commands/dispatcher.hpp"

#include "desktop/src/commands/command_table.hpp"

namespace zantrove::desktop {

bool invoke_handler(framework::App& app, framework::Invocation& call,
                    const std::shared_ptr<const CommandContext>& context) {
    const Command* command = find_command(call.name);
    if (command == nullptr) return false;
    command->run(app, context, call);
    // True means that the name was known, not that the command succeeded.
    return true;
}

framework::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandContext> context) {
    return [context = std::move(context)](framework::App& app, framework::Invocation& call) {
        return invoke_handler(app, call, context);
    };
}

}  // namespace zantrove::desktop
