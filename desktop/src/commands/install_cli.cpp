/*
 * Installs the bundled command-line tool, records its place and then has the controller reconcile
 * the daemon. The steps run strictly in turn and an exception ends the command, so a path is
 * recorded only after the installation has finished without one.
 */
#include "desktop/src/commands/install_cli.hpp"

#include <string>
#include <utility>

#include "apps/service/src/installation/cli_install.hpp"
#include "apps/service/src/installation/installation_record.hpp"
#include "packages/base/src/semver.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove::desktop {

nlohmann::ordered_json install_cli_result_json(const InstallCliResult& result) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // A native path is UTF-16 on Windows, while JSON text must be UTF-8.
    json["path"] = to_utf8_text(result.path.native());
    return json;
}

boost::asio::awaitable<Answer> install_cli(NoArguments, framework::App& app, ServiceController& controller,
                                           const CommandContext& context) {
    const std::filesystem::path source = app.resolve_resource(std::string(kCliFileName) + kExeSuffix);
    const std::filesystem::path destination = default_cli_path(context.paths);
    // Parsed before the first file is read, so an exception here leaves the destination untouched.
    const SemanticVersion requested = SemanticVersion::parse(app.config().package.version);

    auto bytes = co_await read_bundled_cli(source);
    auto installing = install_cli_release(std::move(bytes), destination, requested);
    // An Asio awaitable is move-only and starts its work when awaited, so the installation runs
    // here and not at the call above.
    co_await std::move(installing);
    record_cli_path(context.paths.home(), destination);

    co_await controller.ensure();
    co_return install_cli_result_json(InstallCliResult{destination});
}

}  // namespace zantrove::desktop
