#include "apps/service/src/installation/cli_version.hpp"

#include <cerrno>
#include <string>

#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/process_capture.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// A start refused because the file is still open for writing somewhere (ETXTBSY) is tried again this often.
constexpr int kBusyRetries = 20;
constexpr auto kBusyPause = std::chrono::milliseconds(10);
// A reported word that is not a version is shown in the fault with at most this many characters.
constexpr std::size_t kShownWordLength = 64;

asio::awaitable<CapturedOutput> run_version_command(fs::path path) {
    SpawnOptions options;
    options.program = std::move(path);
    options.args = {"--version"};
    for (int retries = 0;; ++retries) {
        bool busy = false;
        try {
            auto run = run_captured(options);
            co_return co_await std::move(run);
        } catch (const IoError& error) {
            if (error.code() != std::error_code(ETXTBSY, std::system_category()) || retries >= kBusyRetries) throw;
            busy = true;
        }
        if (busy) co_await sleep_for(kBusyPause);
    }
}

// The last run of characters without the White_Space property in valid UTF-8 text; empty when there is none.
std::string_view last_word(std::string_view text) {
    std::size_t word_start = 0, word_end = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        bool space = is_unicode_whitespace(next_utf8_char(text, at));
        if (!space && !in_word) word_start = start;
        if (!space) word_end = at;
        in_word = !space;
    }
    return text.substr(word_start, word_end - word_start);
}

}  // namespace

asio::awaitable<SemanticVersion> cli_version(fs::path path, std::chrono::steady_clock::duration limit) {
    std::string shown = path.string();
    CapturedOutput output;
    try {
        // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
        std::string limit_message = "Reading CLI version from " + shown + " timed out after " +
                                    std::to_string(kCliVersionTimeout.count()) + " seconds.";
        auto limited = with_timeout(limit, run_version_command(path), std::move(limit_message));
        output = co_await std::move(limited);
    } catch (const TimeoutError&) {
        throw;
    } catch (...) {
        rethrow_with("Could not run " + shown + " to read its version.");
    }
    if (!output.status.success()) {
        throw Error("The installed CLI " + shown + " exited with " + output.status.describe() +
                    " when asked for its version.");
    }
    co_return with_context("The installed CLI " + shown + " reported an unparseable version.",
                           [&] { return parse_version_output(output.out); });
}

SemanticVersion parse_version_output(std::string_view text) {
    std::string valid = to_utf8_text(text);
    std::string_view word = last_word(valid);
    if (word.empty()) throw Error("The version output was empty.");
    return with_context("The reported version " + short_debug_text(word, kShownWordLength) + " is not semver.",
                        [&] { return SemanticVersion::parse(word); });
}

}  // namespace zantrove
