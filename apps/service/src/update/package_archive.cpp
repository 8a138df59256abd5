/*
 * Unpacks a zip archive from memory in two passes over its entries. unpack_package opens the
 * archive, has read_entry check each name and type into a list, and only once the whole list
 * stands creates the folder and writes it out in archive order. So a refused entry anywhere in the
 * archive stops the work while the disk is still untouched. The open archive reads straight from
 * the caller's bytes, which must therefore outlive it.
 */
#include "apps/service/src/update/package_archive.hpp"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

#include "packages/base/src/error.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// The file-type bits of a zip entry made on a Unix system (the high half of its external attributes).
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kRegular = 0100000;
constexpr std::uint32_t kFolder = 0040000;
// The owner's execute bit: mode 0100755 has it, 0100644 does not.
constexpr std::uint32_t kOwnerRuns = 0100;

// Discarding closes the archive without writing anything back, and releases the source it was
// opened from.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// What the first pass learns of an entry. The second pass opens it by `index`, so two entries of
// the same name stay distinct.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    bool folder = false;
    bool runs = false;
};

// The text belongs to `error`, so it is copied here; callers must build the Error before they call
// zip_error_fini.
Error libzip_error(std::string message, zip_error_t* error) {
    std::string cause = zip_error_strerror(error);
    return Error(std::move(message), std::make_exception_ptr(Error(std::move(cause))));
}

Archive open_archive(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it stays the caller's and is read in place, not
    // copied.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        Error failure = libzip_error("The update package is not a readable zip archive.", &error);
        zip_error_fini(&error);
        throw failure;
    }
    // ZIP_CHECKCONS adds libzip's stricter consistency checks when opening. On success the archive
    // owns `source`.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // A failed open leaves the source with us, so it has to be freed here.
        zip_source_free(source);
        Error failure = libzip_error("The update package is not a readable zip archive.", &error);
        zip_error_fini(&error);
        throw failure;
    }
    zip_error_fini(&error);
    return Archive(archive);
}

Entry read_entry(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, 0);
    // A null name becomes an empty one, which checked_entry_name refuses; back() below thus has a
    // character to read.
    Entry entry{index, checked_entry_name(name == nullptr ? std::string_view() : std::string_view(name))};
    const bool named_folder = entry.name.back() == '/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        throw Error("The update package's entry " + entry.name + " cannot be read.");
    // Attributes 0x81ED0000 from a Unix system give mode 0100755: a regular file whose owner may
    // run it. For other systems the mode is 0, so the entry has no type and no execute bit.
    const std::uint32_t mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    const std::uint32_t type = mode & kTypeMask;
    // Without type bits only the name tells: a trailing slash marks a folder.
    if (type == 0) {
        entry.folder = named_folder;
    } else if (type == kFolder) {
        entry.folder = true;
    } else if (type == kRegular && !named_folder) {
        entry.folder = false;
    } else {
        // Also reached by a regular file whose name ends in a slash, since its type and name
        // contradict each other.
        throw Error("The update package's entry " + entry.name + " is a link or a special file.");
    }
    entry.runs = (mode & kOwnerRuns) != 0;
    return entry;
}

void write_file(zip_t* archive, const Entry& entry, const fs::path& target) {
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) throw Error("The update package's entry " + entry.name + " cannot be opened.");
    // An archive need not hold entries for its folders, or may list them after their files.
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Could not create " + target.string() + ".");
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
        if (read < 0) throw Error("The update package's entry " + entry.name + " is damaged.");
        if (read == 0) break;
        out.write(buffer.data(), read);
    }
    // Closing flushes what is still buffered, so the stream must be checked after it: a full disk
    // may show only here.
    out.close();
    if (!out) throw Error("Could not write " + target.string() + ".");
    using perms = fs::perms;
    // 0644, with 0111 added for a program to make 0755. Set explicitly, so the process's umask has
    // no say in the result.
    const perms mode = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read |
                       (entry.runs ? perms::owner_exec | perms::group_exec | perms::others_exec : perms::none);
    fs::permissions(target, mode);
}

}  // namespace

std::string checked_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/')
        throw Error("The update package holds an entry with an absolute or empty path.");
    // Compares whole components: "a/../b" is refused, while "a..b" is a single component and
    // passes.
    for (const fs::path& part : fs::path(name)) {
        if (part == "..") throw Error("The update package holds an entry that leaves its folder: " + std::string(name));
    }
    return std::string(name);
}

void unpack_package(std::span<const std::uint8_t> bytes, const fs::path& folder) {
    Archive archive = open_archive(bytes);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<Entry> entries;
    for (zip_int64_t index = 0; index < count; ++index)
        entries.push_back(read_entry(archive.get(), static_cast<zip_uint64_t>(index)));

    // create_directory makes just the last level, so the parent must exist; it returns false when
    // the folder is already there.
    if (!fs::create_directory(folder)) throw Error("The folder " + folder.string() + " exists already.");
    for (const Entry& entry : entries) {
        const fs::path target = folder / entry.name;
        if (entry.folder) {
            fs::create_directories(target);
        } else {
            write_file(archive.get(), entry, target);
        }
    }
}

}  // namespace zantrove
