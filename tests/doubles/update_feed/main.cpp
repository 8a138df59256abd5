// update-feed-double --key DIR --version VERSION [--desktop FILE] [--serving signed|tampered] [--port N]
//                    [--lifetime SECONDS]
// Makes a signing key in DIR with minisign, serves the feed double on 127.0.0.1 announcing a signed release of
// VERSION, and prints the feed address on the first line of standard output and the update key setting (base64 of
// the public-key file) on the second. The release's zantrove-desktop is FILE when given (a real program that reports
// VERSION) in place of the stand-in script; --serving tampered changes one byte of the package after signing. Stops
// by itself after --lifetime seconds (default 14400), on SIGINT/SIGTERM, or when its parent process ends.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/doubles/http_server/double_process.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"

int main(int argc, char** argv) {
    using namespace zantrove::testing;
    UpdateFeedDouble::Options options;
    std::string key_folder;
    std::string version;
    std::string desktop;
    UpdateFeedDouble::Serving serving = UpdateFeedDouble::Serving::as_signed;
    long lifetime = 14400;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--key") {
            key_folder = value;
        } else if (flag == "--version") {
            version = value;
        } else if (flag == "--desktop") {
            desktop = value;
        } else if (flag == "--serving" && (value == "signed" || value == "tampered")) {
            serving = value == "signed" ? UpdateFeedDouble::Serving::as_signed : UpdateFeedDouble::Serving::tampered;
        } else if (flag == "--port") {
            options.port = static_cast<std::uint16_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (flag == "--lifetime") {
            lifetime = std::strtol(value.c_str(), nullptr, 10);
        } else {
            std::cerr << "update-feed-double: unknown option " << flag << " " << value << "\n";
            return 2;
        }
    }
    if (key_folder.empty() || version.empty()) {
        std::cerr << "update-feed-double: --key and --version are required\n";
        return 2;
    }
    block_stop_signals();

    const SigningKey key(key_folder);
    UpdateFeedDouble feed(options);
    std::vector<ArchiveEntry> folder = app_folder(version, version);
    if (!desktop.empty()) {
        const auto entry = std::find_if(folder.begin(), folder.end(),
                                        [](const ArchiveEntry& e) { return e.name == "zantrove-desktop"; });
        std::error_code error;
        entry->content.resize(std::filesystem::file_size(desktop, error));
        std::ifstream program(desktop, std::ios::binary);
        if (error || !program.read(entry->content.data(), static_cast<std::streamsize>(entry->content.size()))) {
            std::cerr << "update-feed-double: cannot read " << desktop << "\n";
            return 2;
        }
    }
    feed.announce(signed_release(key, version, folder), serving);
    std::cout << feed.feed_url() << "\n" << key.pubkey_base64() << std::endl;

    wait_for_stop(std::chrono::seconds(lifetime));
    return 0;
}
