// report-endpoint-double [--port N] [--status CODE] [--record DIR] [--lifetime SECONDS]
// Serves the report endpoint double on 127.0.0.1 and prints its base URL (the report endpoint setting) on the first
// line of standard output. Stops by itself after --lifetime seconds (default 14400), on SIGINT/SIGTERM, or when its
// parent process ends.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/doubles/http_server/double_process.hpp"
#include "tests/doubles/report_endpoint/report_endpoint_double.hpp"

int main(int argc, char** argv) {
    zantrove::testing::ReportEndpointDouble::Options options;
    long lifetime = 14400;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--port") {
            options.port = static_cast<std::uint16_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (flag == "--status") {
            options.status = static_cast<std::uint16_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (flag == "--record") {
            options.record_dir = value;
        } else if (flag == "--lifetime") {
            lifetime = std::strtol(value.c_str(), nullptr, 10);
        } else {
            std::cerr << "report-endpoint-double: unknown option " << flag << "\n";
            return 2;
        }
    }
    zantrove::testing::block_stop_signals();

    zantrove::testing::ReportEndpointDouble reports(options);
    std::cout << reports.base_url() << std::endl;

    zantrove::testing::wait_for_stop(std::chrono::seconds(lifetime));
    return 0;
}
