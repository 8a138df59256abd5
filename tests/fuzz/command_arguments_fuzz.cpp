// libFuzzer target of the page's command arguments: any text, taken as the argument object of every command and
// bound to each command's arguments (the `client_log` record and the integration request among them). Binding fails
// only with a BindingError in the framework's words, and a bound record written back as the page would send it
// binds again to the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/json_write.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;
using namespace zantrove::desktop;
using OrderedJson = nlohmann::ordered_json;

OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson record_json(const ClientRecord& record) {
    OrderedJson out = {{"level", record.level},
                       {"msg", record.msg},
                       {"scope", record.scope},
                       {"source", optional_text(record.source)},
                       {"error", nullptr}};
    if (record.error) {
        out["error"] = {{"name", record.error->name},
                        {"message", record.error->message},
                        {"stack", optional_text(record.error->stack)}};
    }
    return OrderedJson{{"record", out}};
}

OrderedJson request_json(const IntegrationRequest& request) {
    return OrderedJson{
        {"request",
         {{"integrations",
           {{"installMcp", request.integrations.install_mcp}, {"installSkills", request.integrations.install_skills}}},
          {"policy", {{"readOnly", request.policy.read_only}, {"networkAccess", request.policy.network_access}}}}}};
}

// Runs a parse or a binding; a failure must be a BindingError in the framework's words.
template <typename Step>
auto attempt(Step&& step) -> std::optional<decltype(step())> {
    try {
        return step();
    } catch (const BindingError& error) {
        fuzz::expect(std::string_view(error.what()).starts_with("invalid args "),
                     "a binding failure is not in the framework's words");
        return std::nullopt;
    }
}

template <typename Args>
std::optional<Args> bind(const json::Value& object) {
    return attempt([&] { return bind_arguments<Args>("fuzz_command", object); });
}

std::optional<json::Value> parse(std::string_view text) {
    return attempt([&] { return parse_argument_object("fuzz_command", text); });
}

template <typename Args>
Args bind_again(const OrderedJson& written) {
    const std::optional<json::Value> object = parse(json::write_compact(written));
    std::optional<Args> again = object ? bind<Args>(*object) : std::nullopt;
    if (!again) fuzz::fail("a bound record written back does not bind again");
    return *again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The page's text is read once for every command: each binds from the same object.
    const std::optional<json::Value> object = parse(fuzz::input_text(data, size));
    if (!object) return 0;
    bind<NoArguments>(*object);
    bind<SnapshotArguments>(*object);
    bind<WorkspaceArguments>(*object);
    bind<SetWorkspaceMembersArguments>(*object);
    bind<CreateWorkspaceArguments>(*object);
    bind<CreateTeamArguments>(*object);
    bind<OpenBillingArguments>(*object);
    bind<SetAutostartArguments>(*object);
    bind<OpenUrlArguments>(*object);
    if (auto bound = bind<ClientLogArguments>(*object)) {
        const OrderedJson written = record_json(bound->record);
        fuzz::expect(record_json(bind_again<ClientLogArguments>(written).record) == written,
                     "a client_log record binds again changed");
    }
    if (auto bound = bind<InstallIntegrationsArguments>(*object)) {
        const OrderedJson written = request_json(bound->request);
        fuzz::expect(request_json(bind_again<InstallIntegrationsArguments>(written).request) == written,
                     "an integration request binds again changed");
    }
    return 0;
}
