#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/framework/perfect_hash.hpp"
#include "packages/base/src/text.hpp"  // percent_decode, which resolves request paths

namespace zantrove::framework {

// One embedded file: its key (the path in the page's origin, with a leading "/") and one brotli stream of it.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

// A hash source of the content security policy, such as "'sha256-…'" for a script.
struct PolicyHash {
    enum class Kind { script, style };
    Kind kind = Kind::script;
    std::string source;
};

// The page's files, compiled into the program (or, in tests, built from plain files).
class AssetTable {
public:
    AssetTable() = default;
    // Over constant data that outlives the table; `index` is the perfect hash of the entries' keys.
    AssetTable(std::span<const AssetEntry> entries, PerfectHash index, std::vector<PolicyHash> global_hashes = {},
               std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes = {});

    // Compresses each file (key → plain bytes) with brotli into a table that owns its data.
    static AssetTable from_files(const std::map<std::string, std::string>& files,
                                 std::vector<PolicyHash> global_hashes = {},
                                 std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes = {});

    // The file's decompressed bytes; nothing when the key is not in the table or its stream does not decode.
    std::optional<std::string> get(std::string_view key) const;
    const AssetEntry* find(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return entries_; }
    // The global hashes followed by the key's own page hashes.
    std::vector<PolicyHash> policy_hashes(std::string_view key) const;

private:
    std::vector<AssetEntry> entries_;
    PerfectHash index_;
    std::vector<PolicyHash> global_hashes_;
    std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes_;
    std::shared_ptr<const void> storage_;  // owned data of a table built at run time
};

// Brotli (RFC 7932) on whole buffers. decompress gives nothing for a stream that does not decode completely.
std::string brotli_compress(std::string_view plain);
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// The answer to one request of the page.
struct ServedAsset {
    std::string key;
    std::string bytes;
    std::string content_type;
    std::optional<std::string> policy;  // the content security policy that goes with this response
};

// The key that a request path resolves to and its bytes: drops one trailing "/", percent-decodes, maps the empty
// path to the entry page and falls back to "<key>.html", "<key>/index.html" and finally "/index.html".
// Nothing when even the entry page is missing.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path);

// Resolves and, for HTML files, adds the policy: `policy` with a script-src (created when absent) holding 'self'
// and the script hashes of the key, and the style hashes added to style-src. Other files go without a policy.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, const std::string& policy);

std::string content_type_for(std::string_view key);

}  // namespace zantrove::framework
