/*
 * Builds signed release packages and serves them through a fake update feed. A SigningKey runs
 * minisign in its folder, make_zip packs the entries in memory, and signed_release joins the two
 * into a SignedRelease. announce() turns that release into a manifest and a package reply,
 * altering the package if asked, and stores both in Served. The server's handler reads Served
 * under its mutex for each request, so a later announce() takes effect without restarting the
 * server.
 */
#include "tests/doubles/update_feed/update_feed_double.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "packages/base/src/base64.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove::testing {

namespace fs = std::filesystem;

namespace {

// Used to build package addresses, to match requests and to count them, so the three agree only
// while they share this constant.
constexpr const char* kPackagesPath = "/packages/";

void run_minisign(const std::vector<std::string>& args) {
    SpawnOptions options;
    options.program = "/usr/bin/minisign";
    options.args = args;
    // With no input to read from, a prompt from minisign cannot leave the test hanging.
    options.in = Stdio::null();
    options.out = Stdio::null();
    Child child = spawn_process(options);
    if (!child.wait().success()) throw std::runtime_error("minisign failed");
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns a view, not a copy: the string must outlive the span. A temporary argument is fine only
// within the same full expression, as in pubkey_base64().
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string program(const std::string& name, const std::string& version) {
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + name + " " + version + "'; fi\n";
}

}  // namespace

SigningKey::SigningKey(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    // -W makes a secret key without a password, which lets sign() run unattended, and -f replaces
    // a key pair already in the folder.
    run_minisign({"-G", "-W", "-f", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

std::string SigningKey::pubkey_base64() const {
    return base64_encode(bytes_of(read_file(folder_ / "key.pub")));
}

// Passes the bytes to minisign through two fixed file names in the key folder, overwritten on each
// call, so calls using the same folder must not overlap.
std::string SigningKey::sign(std::span<const std::uint8_t> bytes, const std::string& trusted_comment,
                             bool legacy) const {
    const fs::path message = folder_ / "message";
    const fs::path signature = folder_ / "message.minisig";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before minisign reads it.
    std::ofstream(message, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> args{
        "-S", "-s",           (folder_ / "key.sec").string(), "-m", message.string(), "-x", signature.string(),
        "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run_minisign(args);
    return base64_encode(bytes_of(read_file(signature)));
}

std::vector<std::uint8_t> make_zip(const std::vector<ArchiveEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close releases the archive's hold on the source. This extra reference keeps the buffer
    // alive so the finished bytes can be read afterwards; zip_source_free below drops it.
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source failed");
    for (const ArchiveEntry& entry : entries) {
        zip_int64_t index;
        // The mask keeps the file type bits of the mode: 0040755 gives 0040000, a directory, while
        // 0100755 gives 0100000, a regular file.
        if ((entry.mode & 0170000) == 0040000) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves ownership with the caller. libzip reads the content only
            // in zip_close, so the entries must stay unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // The fastest compression: a package may carry a real program of a few hundred megabytes.
            if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        }
        if (index < 0) throw std::runtime_error("zip: cannot add " + entry.name + ": " + zip_strerror(archive));
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes: 0100755 is
        // 0x81ED and is stored as 0x81ED0000. Without it an unpacked program would lose its
        // executable bit.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         entry.mode << 16);
    }
    // The archive is written into the buffer here; before this call there is nothing to read back.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    std::vector<std::uint8_t> bytes;
    zip_source_open(out);
    // Seeking to the end gives the size for the vector, and the second seek returns to the start
    // for the read.
    zip_source_seek(out, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(out)));
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

// The two versions are separate so that a test can build a folder whose programs disagree. The
// notes file follows app_version.
std::vector<ArchiveEntry> app_folder(const std::string& app_version, const std::string& tool_version) {
    return {{"zantrove-desktop", program("zantrove-desktop", app_version), 0100755},
            {"zantrove", program("zantrove", tool_version), 0100755},
            {"share/", "", 0040755},
            {"share/notes.txt", "Release " + app_version + "\n", 0100644}};
}

SignedRelease signed_release(const SigningKey& key, const std::string& version) {
    return signed_release(key, version, app_folder(version, version));
}

SignedRelease signed_release(const SigningKey& key, const std::string& version,
                             const std::vector<ArchiveEntry>& folder) {
    SignedRelease release;
    release.version = version;
    release.file_name = "zantrove-" + version + "-linux-x86_64.zip";
    release.package = make_zip(folder);
    // Signs the finished zip bytes, so a change made later by announce() no longer matches. For
    // 0.15.0 the trusted comment is "version:0.15.0 file:zantrove-0.15.0-linux-x86_64.zip".
    release.signature = key.sign(release.package, "version:" + version + " file:" + release.file_name);
    return release;
}

UpdateFeedDouble::UpdateFeedDouble() : UpdateFeedDouble(Options{}) {}

// What the feed serves now; the server's handler reads it on the server's thread.
struct UpdateFeedDouble::Served {
    // Guards the three fields below, which are written by the test and read by the handler.
    std::mutex mutex;
    // Empty until the first announcement; until then the handler returns no reply of its own for
    // the feed path.
    std::optional<std::string> manifest;
    std::string package_path;
    ScriptedReply package;
};

UpdateFeedDouble::UpdateFeedDouble(Options options)
    : options_(std::move(options)),
      served_(std::make_shared<Served>()),
      server_(HttpDouble::Options{.port = options_.port, .tls = options_.tls}) {
    // The handler holds its own shared pointer to Served rather than the double's this, so the
    // state lives as long as the handler does.
    server_.set_handler([served = served_](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        std::lock_guard lock(served->mutex);
        if (request.path() == kUpdateFeedPath && served->manifest) {
            return ScriptedReply{
                .status = 200, .body = *served->manifest, .headers = {{"Content-Type", "application/json"}}};
        }
        if (!served->package_path.empty() && request.path() == served->package_path) return served->package;
        return std::nullopt;
    });
}

std::string UpdateFeedDouble::feed_url() const {
    return server_.base_url() + kUpdateFeedPath;
}

std::string UpdateFeedDouble::package_url(const std::string& file_name) const {
    return server_.base_url() + kPackagesPath + file_name;
}

// as_version changes only the version in the manifest. The file name, address and signature stay
// those of the release, which is what makes a replay.
void UpdateFeedDouble::announce(const SignedRelease& release, Serving serving, std::optional<std::string> as_version) {
    nlohmann::ordered_json manifest = {
        {"version", as_version.value_or(release.version)},
        {"notes", "Fixes and improvements."},
        {"pub_date", "2026-12-01T12:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", package_url(release.file_name)}, {"signature", release.signature}}}}}};
    std::string body(release.package.begin(), release.package.end());
    ScriptedReply package{.status = 200, .headers = {{"Content-Type", "application/zip"}}};
    // Flips the lowest bit of the middle byte, so the length stays the same: in a package of 1000
    // bytes, byte 500 changes.
    if (serving == Serving::tampered) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
    if (serving == Serving::oversized) body.append(options_.oversized_padding, '\0');
    if (serving == Serving::stalled) package.delay = options_.stall;
    package.body = std::move(body);
    // The slow work is done before locking. Manifest, path and package then change under one lock,
    // so no request sees a mix of two releases.
    std::lock_guard lock(served_->mutex);
    served_->manifest = manifest.dump();
    served_->package_path = std::string(kPackagesPath) + release.file_name;
    served_->package = std::move(package);
}

void UpdateFeedDouble::announce_without_package(const std::string& version) {
    nlohmann::ordered_json manifest = {{"version", version}, {"platforms", nlohmann::ordered_json::object()}};
    std::lock_guard lock(served_->mutex);
    // Only the manifest is replaced; the package path and reply of an earlier announce() stay in
    // place.
    served_->manifest = manifest.dump();
}

void UpdateFeedDouble::answer_feed(std::uint16_t status, std::string body) {
    // Goes through the server's queue and leaves Served alone, so the announced manifest is kept.
    server_.enqueue(kUpdateFeedPath, {.status = status, .body = std::move(body)});
}

std::size_t UpdateFeedDouble::feed_requests() const {
    return server_.requests_to(kUpdateFeedPath).size();
}

std::size_t UpdateFeedDouble::package_requests() const {
    std::size_t count = 0;
    // Counts by prefix over all recorded requests, so packages of different releases and requests
    // for unknown file names are included.
    for (const RecordedRequest& request : server_.requests())
        if (request.path().starts_with(kPackagesPath)) ++count;
    return count;
}

}  // namespace zantrove::testing
