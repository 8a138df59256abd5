/*
 * Answers POSTs to the reports path with one fixed status and delay, and can save each as a
 * numbered file. The constructor installs the handler on an HttpDouble; reports() and
 * wait_for_reports() read back what that server recorded, so the handler keeps no list.
 */
#include "tests/doubles/report_endpoint/report_endpoint_double.hpp"

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

namespace zantrove::testing {

ReportEndpointDouble::ReportEndpointDouble() : ReportEndpointDouble(Options{}) {}

ReportEndpointDouble::ReportEndpointDouble(Options options) : server_(HttpDouble::Options{.port = options.port}) {
    // Shared by pointer because an atomic cannot be copied while the handler may be. Pre-increment
    // makes the first file report-1.txt.
    auto counter = std::make_shared<std::atomic<int>>(0);
    server_.set_handler([options, counter](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (request.path() != kReportsPath || request.method != "POST") return std::nullopt;
        if (options.record_dir) {
            const int number = ++*counter;
            std::ofstream out(*options.record_dir / ("report-" + std::to_string(number) + ".txt"), std::ios::binary);
            out << request.target << "\n" << request.header("content-type").value_or("") << "\n\n" << request.body;
        }
        ScriptedReply reply;
        reply.status = options.status;
        reply.delay = options.delay;
        return reply;
    });
}

std::string ReportEndpointDouble::base_url() const {
    return server_.base_url();
}

std::vector<RecordedRequest> ReportEndpointDouble::reports() const {
    return server_.requests_to(kReportsPath);
}

bool ReportEndpointDouble::wait_for_reports(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is tested before the deadline, so reports already there succeed even with a zero
    // limit.
    while (reports().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zantrove::testing
