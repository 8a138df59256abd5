/*
 * Looks up Brotli-compressed files by key and prepares them for the page, adding the matching
 * hashes to the content security policy of HTML files. A request enters at serve_asset, which lets
 * resolve_asset turn the path into candidate keys; the table finds the first that exists through
 * its perfect hash and inflates it. For HTML the policy text is then parsed into directives,
 * extended with script and style sources and rendered again. The table's entries refer to bytes
 * held elsewhere, so that memory must outlive every lookup.
 */
#include "desktop/framework/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "packages/base/src/error.hpp"

namespace zantrove::framework {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Returns a view into the argument, valid only as long as the caller's text; blank input gives an
// empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One policy directive, its sources in the order they were written, so rendering keeps that order.
struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits at semicolons, then at blanks: "a x y; b" gives a with sources x and y, then b with none.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        auto end = policy.find(';');
        std::string_view part = trim(policy.substr(0, end));
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
        // Skips the empty pieces that a trailing or doubled semicolon leaves, so a directive in
        // the list always has a name.
        if (part.empty()) continue;
        Directive directive;
        while (!part.empty()) {
            auto space = part.find_first_of(" \t");
            std::string_view token = part.substr(0, space);
            if (directive.name.empty()) {
                directive.name = token;
            } else {
                directive.sources.emplace_back(token);
            }
            // Trimming the remainder swallows runs of blanks, so the next token is never empty and
            // the loop ends.
            part = trim(space == std::string_view::npos ? std::string_view{} : part.substr(space));
        }
        directives.push_back(std::move(directive));
    }
    return directives;
}

std::string render_policy(const std::vector<Directive>& directives) {
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources)
            text += " " + source;
    }
    return text;
}

// Extends the directive called `name`. When it is absent, `create` decides between appending a new
// one and leaving the policy alone.
void add_sources(std::vector<Directive>& directives, const std::string& name, const std::vector<std::string>& hashes,
                 bool create) {
    auto found = std::find_if(directives.begin(), directives.end(), [&](auto& d) { return d.name == name; });
    if (found == directives.end()) {
        if (!create) return;
        directives.push_back({name, {}});
        // push_back may move the vector's elements, so the iterator is taken afresh.
        found = directives.end() - 1;
    }
    auto& sources = found->sources;
    // Hashes alone would shut out files from the app's own origin, so 'self' is put first unless
    // already listed.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    for (const auto& hash : hashes)
        sources.push_back(hash);
}

}  // namespace

// Copies the entries but not the bytes they refer to; the caller keeps those alive. `index` must
// have been built over the keys in the same order as `entries`.
AssetTable::AssetTable(std::span<const AssetEntry> entries, PerfectHash index, std::vector<PolicyHash> global_hashes,
                       std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes)
    : entries_(entries.begin(), entries.end()),
      index_(std::move(index)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

AssetTable AssetTable::from_files(const std::map<std::string, std::string>& files,
                                  std::vector<PolicyHash> global_hashes,
                                  std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes) {
    struct Storage {
        std::vector<std::string> keys;
        std::vector<std::string> streams;
    };
    // Shared ownership keeps the strings at one address while the table is returned, moved or
    // copied.
    auto storage = std::make_shared<Storage>();
    for (const auto& [key, plain] : files) {
        storage->keys.push_back(key);
        storage->streams.push_back(brotli_compress(plain));
    }
    // Entries are made in a second pass, once both vectors have stopped growing: growth moves the
    // strings, and a short string carries its characters inside itself, so earlier references
    // would dangle.
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < storage->keys.size(); ++i) {
        const auto& stream = storage->streams[i];
        entries.push_back({storage->keys[i], {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}});
        keys.push_back(storage->keys[i]);
    }
    AssetTable table(entries, PerfectHash::build(keys), std::move(global_hashes), std::move(page_hashes));
    table.storage_ = std::move(storage);
    return table;
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto index = index_.candidate(key);
    // The index only proposes a position, even for a key it was not built with, so the stored key
    // is compared before the entry counts as found.
    if (!index || *index >= entries_.size() || entries_[*index].key != key) return nullptr;
    return &entries_[*index];
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::nullopt;
    // Inflates on every call without caching. A damaged stream gives the same empty result as an
    // unknown key.
    return brotli_decompress(entry->compressed);
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view key) const {
    std::vector<PolicyHash> hashes = global_hashes_;
    // The map's transparent comparator allows a lookup by string_view without building a string.
    if (auto page = page_hashes_.find(key); page != page_hashes_.end()) {
        hashes.insert(hashes.end(), page->second.begin(), page->second.end());
    }
    return hashes;
}

std::string brotli_compress(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    // The size bound is 0 when it would overflow, hence the check for an empty buffer. `size` goes
    // in as the capacity and comes back as the length written.
    if (out.empty() || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                              plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw Error("Brotli compression failed.");
    }
    out.resize(size);
    return out;
}

// Inflates through a 16 KiB buffer, as the plain size isn't known beforehand. Empty, truncated or
// corrupt input yields nullopt, never partial text.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::uint8_t buffer[16384];
    for (;;) {
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        auto result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appends before looking at the result, because the call that reports success may also
        // have written output. With 7232 bytes written, available_out is 9152 and 16384 - 9152 are
        // kept.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean it is not one whole stream.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or the stream ends early
    }
}

// Matches the key's ending, case-sensitively; an ending not in the table is served as plain bytes.
std::string content_type_for(std::string_view key) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},  {".png", "image/png"},
        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},   {".woff", "font/woff"},
        {".json", "application/json"}, {".txt", "text/plain"},     {".wasm", "application/wasm"},
    };
    for (const auto& [suffix, type] : types) {
        if (ends_with(key, suffix)) return std::string(type);
    }
    return "application/octet-stream";
}

// One trailing slash is dropped before percent-decoding, so "/" becomes empty and means the start
// page, and "docs" and "/docs/" both become "/docs".
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string key;
    if (decoded.empty()) {
        key = "/index.html";
    } else {
        key = decoded.front() == '/' ? decoded : "/" + decoded;
    }
    // For "/docs" this tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html",
    // so an unknown path still gets the start page. The content type follows the key that matched,
    // not the requested path.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = table.get(candidate)) {
            return ServedAsset{candidate, std::move(*bytes), content_type_for(candidate), std::nullopt};
        }
    }
    return std::nullopt;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, const std::string& policy) {
    auto served = resolve_asset(table, path);
    // The policy stays unset for files other than HTML and when no policy is configured. The test
    // uses the resolved key, so "/docs" served from "/docs.html" does get one.
    if (!served || policy.empty() || !ends_with(served->key, ".html")) return served;
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
    for (const auto& hash : table.policy_hashes(served->key)) {
        (hash.kind == PolicyHash::Kind::script ? scripts : styles).push_back(hash.source);
    }
    auto directives = parse_policy(policy);
    // script-src is created even without hashes, while style-src is created only when there are
    // some, since a new style-src would replace default-src for styles. With one script hash H and
    // no style hash, "img-src *" becomes "img-src *; script-src 'self' H".
    add_sources(directives, "script-src", scripts, true);
    add_sources(directives, "style-src", styles, !styles.empty());
    served->policy = render_policy(directives);
    return served;
}

}  // namespace zantrove::framework
