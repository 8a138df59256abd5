// update-feed-double --key DIR --version VERSION [--port N] [--lifetime SECONDS]
// Makes a signing key in DIR with minisign, serves the feed double on 127.0.0.1 announcing a signed release of
// VERSION, and prints the feed address on the first line of standard output and the update key setting (base64 of
// the public-key file) on the second. Stops by itself after --lifetime seconds (default 14400), on SIGINT/SIGTERM, or
// when its parent process ends.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/doubles/http_server/double_process.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"

int main(int argc, char** argv) {
    using namespace zantrove::testing;
    UpdateFeedDouble::Options options;
    std::string key_folder;
    std::string version;
    long lifetime = 14400;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--key") {
            key_folder = value;
        } else if (flag == "--version") {
            version = value;
        } else if (flag == "--port") {
            options.port = static_cast<std::uint16_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (flag == "--lifetime") {
            lifetime = std::strtol(value.c_str(), nullptr, 10);
        } else {
            std::cerr << "update-feed-double: unknown option " << flag << "\n";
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
    feed.announce(signed_release(key, version));
    std::cout << feed.feed_url() << "\n" << key.pubkey_base64() << std::endl;

    wait_for_stop(std::chrono::seconds(lifetime));
    return 0;
}
