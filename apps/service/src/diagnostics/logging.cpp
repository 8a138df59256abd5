#include "apps/service/src/diagnostics/logging.hpp"

#include <cstdio>
#include <future>
#include <mutex>
#include <optional>

#include "apps/service/src/diagnostics/console.hpp"
#include "apps/service/src/diagnostics/log_filter.hpp"
#include "apps/service/src/diagnostics/log_layer.hpp"
#include "apps/service/src/diagnostics/report_upload.hpp"
#include "packages/base/src/error.hpp"
#include "packages/client-log/src/lib.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

std::string_view source_name_of(const ProcessKind& kind) {
    switch (kind.kind) {
        case ProcessKind::Kind::Desktop:
            return "main";
        case ProcessKind::Kind::Cli:
            return "cli";
        case ProcessKind::Kind::Daemon:
            return "service";
        case ProcessKind::Kind::Mcp:
            return "mcp";
    }
    return "main";
}

std::string_view log_file_name_of(const ProcessKind& kind) {
    switch (kind.kind) {
        case ProcessKind::Kind::Desktop:
            return "desktop.jsonl";
        case ProcessKind::Kind::Cli:
            return "cli.jsonl";
        case ProcessKind::Kind::Daemon:
            return "daemon.jsonl";
        case ProcessKind::Kind::Mcp:
            return "mcp.jsonl";
    }
    return "desktop.jsonl";
}

std::vector<std::string> log_export_list() {
    return {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl", "daemon.stderr.log"};
}

std::string build_version(const Settings& settings) {
    return settings.app_version + "+" + settings.git_commit;
}

std::filesystem::path log_directory(const Paths& paths) {
    const auto path = paths.state_dir() / "logs";
    ensure_private_dir(path);
    return path;
}

namespace {

void set_up(const ProcessKind& kind, const Settings& settings, const Paths& paths, const EnvLookup& environment) {
    std::optional<std::filesystem::path> folder;
    try {
        folder = log_directory(paths);
    } catch (...) {
        const std::string line = "zantrove cannot keep a log file: " + render_chain(std::current_exception()) + "\n";
        std::fputs(line.c_str(), stderr);
    }

    LogConfig config;
    if (kind.kind == ProcessKind::Kind::Desktop) config.start_fields.insert("packaged", kind.packaged);
    config.log_folder = std::move(folder);
    config.app_name = "zantrove";
    config.version = build_version(settings);
    config.source_name = std::string(source_name_of(kind));
    config.log_file_name = std::string(log_file_name_of(kind));
    config.export_list = log_export_list();
    std::string endpoint = settings.report_endpoint;
    while (endpoint.ends_with("/"))
        endpoint.pop_back();
    config.report_endpoint = endpoint + kReportPath;
    // Making the client reads and parses the system's trusted roots, which takes tens of milliseconds: it is made on
    // a thread of its own (by the first report when no thread can be had) so that start-up does not wait for it. The
    // roots are shared with every other TLS connection of the process (tls_context_for), which finds them ready.
    // Without TLS no report can leave the machine: each is then dropped as a failed request would be.
    std::shared_future<HttpClient> client =
        std::async(std::launch::async | std::launch::deferred, make_report_client).share();
    config.report_sender = [client](const std::string& url, const std::string& body) {
        send_report(client.get(), url, body);
    };
    init_client_log(std::move(config));

    const bool console =
        !(kind.kind == ProcessKind::Kind::Daemon && environment("ZANTROVE_DAEMON_DETACHED").has_value());
    std::vector<std::unique_ptr<log::Output>> outputs;
    outputs.push_back(std::make_unique<ClientLogLayer>(log::Filter::from_environment(environment)));
    if (console) {
        outputs.push_back(std::make_unique<ConsoleOutput>(log::Filter::from_environment(environment),
                                                          ConsoleOutput::colour_from_environment(environment)));
    }
    log::install_pipeline(std::make_unique<log::Pipeline>(std::move(outputs)));
}

}  // namespace

void init_logging(const ProcessKind& kind, const Settings& settings, const Paths& paths, const EnvLookup& environment) {
    // Once per process: a second call changes nothing.
    static std::once_flag once;
    std::call_once(once, [&] { set_up(kind, settings, paths, environment); });
}

}  // namespace zantrove
