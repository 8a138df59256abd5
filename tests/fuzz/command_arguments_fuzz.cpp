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

template <typename Args>
std::optional<Args> bind_text(std::string_view text) {
    try {
        return bind_arguments<Args>("fuzz_command", parse_argument_object("fuzz_command", text));
    } catch (const BindingError& error) {
        fuzz::expect(std::string_view(error.what()).starts_with("invalid args "),
                     "a binding failure is not in the framework's words");
        return std::nullopt;
    }
}

template <typename Args>
Args bind_again(const OrderedJson& written) {
    std::optional<Args> again = bind_text<Args>(json::write_compact(written));
    if (!again) fuzz::fail("a bound record written back does not bind again");
    return *again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::input_text(data, size);
    bind_text<NoArguments>(text);
    bind_text<SnapshotArguments>(text);
    bind_text<WorkspaceArguments>(text);
    bind_text<SetWorkspaceMembersArguments>(text);
    bind_text<CreateWorkspaceArguments>(text);
    bind_text<CreateTeamArguments>(text);
    bind_text<OpenBillingArguments>(text);
    bind_text<SetAutostartArguments>(text);
    bind_text<OpenUrlArguments>(text);
    if (auto bound = bind_text<ClientLogArguments>(text)) {
        const OrderedJson written = record_json(bound->record);
        fuzz::expect(record_json(bind_again<ClientLogArguments>(written).record) == written,
                     "a client_log record binds again changed");
    }
    if (auto bound = bind_text<InstallIntegrationsArguments>(text)) {
        const OrderedJson written = request_json(bound->request);
        fuzz::expect(request_json(bind_again<InstallIntegrationsArguments>(written).request) == written,
                     "an integration request binds again changed");
    }
    return 0;
}
