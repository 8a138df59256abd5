/*
 * Stores two boolean policy flags as a small TOML file and reads them back. Saving formats the
 * flags and replaces the file atomically; loading reads the text, parses it strictly and wraps a
 * failure in a message that names the file. current_response_policy puts a fallback in front of
 * loading for the case where there is no regular file.
 */
#include "apps/service/src/setup/response_policy_file.hpp"

#include <array>
#include <cerrno>
#include <string>

#include <toml++/toml.h>

#include "apps/service/src/records/toml_types.hpp"
#include "apps/service/src/setup/setup_file.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove::setup {

namespace fs = std::filesystem;

namespace {

// The order matters: the parser reads the first key into read_only and the second into
// network_access.
constexpr std::array<std::string_view, 2> kKeys{"read_only", "network_access"};

// Nothing is converted: `read_only = 1` fails as an integer, and an absent key fails too instead
// of falling back to a default.
bool boolean_field(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) throw json::missing_field(key);
    if (!node->is_boolean()) {
        throw DecodeError("invalid type: " + std::string(toml_type_name(node->type())) +
                          ", expected a boolean for key `" + std::string(key) + "`" + toml_position(node->source()));
    }
    return node->as_boolean()->get();
}

}  // namespace

std::string format_response_policy(const ResponsePolicy& policy) {
    return std::string("read_only = ") + (policy.read_only ? "true" : "false") +
           "\nnetwork_access = " + (policy.network_access ? "true" : "false") + "\n";
}

ResponsePolicy parse_response_policy(std::string_view text) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        throw DecodeError(std::string(error.description()) + toml_position(error.source()));
    }
    // Unknown keys are looked for before missing ones, so a misspelt `readonly = true` is reported
    // by its own name and position, not as a missing `read_only`.
    for (const auto& [key, node] : table) {
        if (key.str() != kKeys[0] && key.str() != kKeys[1]) {
            throw DecodeError(json::unknown_field(key.str(), kKeys).message() + toml_position(key.source()));
        }
    }
    ResponsePolicy policy;
    policy.read_only = boolean_field(table, kKeys[0]);
    policy.network_access = boolean_field(table, kKeys[1]);
    return policy;
}

fs::path policy_file_path(const Paths& paths) {
    return paths.state_dir() / kPolicyFileName;
}

void save_response_policy(bool read_only, bool network_access, const fs::path& path) {
    const std::string text = format_response_policy(ResponsePolicy{read_only, network_access});
    with_context("Failed to write zantrove policy file " + path.string() + ".", [&] { write_atomically(path, text); });
}

ResponsePolicy load_response_policy(const fs::path& path) {
    std::string text = with_context("Failed to read zantrove policy file " + path.string() + ".", [&] {
        std::optional<std::string> content = read_text_file(path);
        // read_text_file reports a missing file as no content; here that becomes an ENOENT
        // failure, since a caller of the strict load expects a file.
        if (!content) throw IoError::from_errno(ENOENT);
        return *content;
    });
    return with_context("Failed to parse zantrove policy file " + path.string() + " as TOML.",
                        [&] { return parse_response_policy(text); });
}

ResponsePolicy current_response_policy(const fs::path& path) {
    std::error_code error;
    // Links are followed, and an error while asking counts as no regular file, so a missing path
    // or a folder gives the default policy. A regular file with bad content still throws.
    if (!fs::is_regular_file(path, error)) return ResponsePolicy{};
    return load_response_policy(path);
}

}  // namespace zantrove::setup
