// workos-double [--port N] [--interval S] [--approve-after POLLS] [--lifetime SECONDS] [--script FILE]
//               [--record FILE]
// Serves the WorkOS double on 127.0.0.1 and prints its base URL on the first line of standard output. A device
// sign-in is approved by opening its verification link (https://127.0.0.1:PORT/activate?user_code=CODE, served with a
// self-signed certificate), which it prints on standard error, or by itself after --approve-after POLLS polls when
// that is given. Stops by itself after --lifetime seconds
// (default 14400), on SIGINT/SIGTERM, or when its parent process ends.
//
// --script FILE: JSON replies to give before the built-in behaviour, in order per path:
//   {"replies": [{"path": "/authenticate", "status": 503, "body": "{}", "delayMs": 0, "cutBodyAfter": 3}, ...]}
//   ("path" is relative to the base URL; all keys but "path" are optional: status 200, empty body, no delay).
// --record FILE: when it stops, writes every request it received as one JSON object per line
//   ({"method", "target", "headers": [[name, value], ...], "body"}).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/doubles/http_server/double_process.hpp"
#include "tests/doubles/workos/workos_double.hpp"

namespace {

void load_script(zantrove::testing::WorkosDouble& workos, const std::string& path) {
    std::ifstream file(path);
    nlohmann::json script = nlohmann::json::parse(file);
    for (const auto& reply : script.value("replies", nlohmann::json::array())) {
        zantrove::testing::ScriptedReply scripted;
        scripted.status = reply.value("status", 200);
        scripted.body = reply.value("body", "");
        scripted.delay = std::chrono::milliseconds(reply.value("delayMs", 0));
        if (reply.contains("cutBodyAfter")) scripted.cut_body_after = reply["cutBodyAfter"].get<std::size_t>();
        workos.enqueue(reply.at("path").get<std::string>(), std::move(scripted));
    }
}

void write_record(const zantrove::testing::WorkosDouble& workos, const std::string& path) {
    std::ofstream file(path);
    for (const auto& request : workos.requests()) {
        nlohmann::json line = {{"method", request.method},
                               {"target", request.target},
                               {"headers", request.headers},
                               {"body", request.body}};
        file << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    zantrove::testing::WorkosDouble::Options options;
    long lifetime = 14400;
    std::string script;
    std::string record;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--port")
            options.port = static_cast<std::uint16_t>(std::stoul(value));
        else if (flag == "--interval")
            options.interval = std::stoull(value);
        else if (flag == "--approve-after")
            options.auto_approve_after_polls = std::stoi(value);
        else if (flag == "--lifetime")
            lifetime = std::stol(value);
        else if (flag == "--script")
            script = value;
        else if (flag == "--record")
            record = value;
        else {
            std::cerr << "workos-double: unknown option " << flag << "\n";
            return 2;
        }
    }
    // The person the Convex double's account belongs to.
    options.user = zantrove::testing::WorkosDoubleUser{"user_local", "dev@example.com", "Local", "Developer"};
    options.https_verification = true;
    options.on_device_authorized = [](const std::string& user_code, const std::string& link) {
        std::cerr << "workos-double: sign-in " << user_code << " waits; open " << link << " to approve it" << std::endl;
    };
    zantrove::testing::block_stop_signals();

    zantrove::testing::WorkosDouble workos(options);
    if (!script.empty()) load_script(workos, script);
    std::cout << workos.base_url() << std::endl;

    zantrove::testing::wait_for_stop(std::chrono::seconds(lifetime));
    if (!record.empty()) write_record(workos, record);
    return 0;
}
