/*
 * Starts the shared logger once, before the first test runs, and lets tests read what they added
 * to its file. NewLines remembers the size of the file when it is made and later reads from that
 * offset.
 */
#include "tests/diagnostics/logger_fixture.hpp"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "packages/client-log/src/lib.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

// Null until SetUp has run, so test_log_file must not be called earlier.
std::unique_ptr<testing::TempDir> g_folder;

class LoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_folder = std::make_unique<testing::TempDir>();
        LogConfig config;
        config.log_folder = g_folder->path();
        config.app_name = "zantrove";
        config.version = "0.0.0";
        config.source_name = "main";
        config.log_file_name = "desktop.jsonl";
        init_client_log(std::move(config));
    }
};

// Registered during static initialisation; googletest takes ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

}  // namespace

std::filesystem::path test_log_file() {
    return g_folder->path() / "desktop.jsonl";
}

// file_size throws if the log file does not exist yet.
NewLines::NewLines() : start_(std::filesystem::file_size(test_log_file())) {}

std::vector<std::string> NewLines::text() const {
    // Opened anew on each call, so later lines are seen too.
    std::ifstream in(test_log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<Json> NewLines::json() const {
    std::vector<Json> out;
    for (const auto& line : text())
        out.push_back(Json::parse(line));
    return out;
}

}  // namespace zantrove
