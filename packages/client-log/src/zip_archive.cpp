/*
 * Builds a zip archive in memory with libzip. The archive is opened over a growable buffer source,
 * entries are added to it, zip_close writes the result into the buffer, and the bytes are then
 * read back. Failures of the library are thrown as IoError, and the handles release what was
 * acquired up to then.
 */
#include "packages/client-log/src/zip_archive.hpp"

#include <cerrno>
#include <memory>
#include <system_error>

#include <zip.h>

#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

// A failure of the zip writer, as an I/O failure with the writer's text.
IoError zip_failure(const char* text) {
    // The code is EIO whatever went wrong; only the text tells failures apart.
    return IoError(text, std::error_code(EIO, std::system_category()));
}

IoError zip_failure(zip_error_t* error) {
    return zip_failure(zip_error_strerror(error));
}

// The text belongs to the archive, so this must run before the archive is discarded.
IoError zip_failure(zip_t* archive) {
    return zip_failure(zip_strerror(archive));
}

// A zip_error_t of our own, released at the end of the scope.
class LocalZipError {
public:
    LocalZipError() { zip_error_init(&error_); }
    ~LocalZipError() { zip_error_fini(&error_); }
    // Not copyable: two copies would both release the same error.
    LocalZipError(const LocalZipError&) = delete;
    LocalZipError& operator=(const LocalZipError&) = delete;
    zip_error_t* get() { return &error_; }

private:
    zip_error_t error_;
};

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFree>;

struct ArchiveDiscard {
    // Frees the archive without writing it, for the paths that leave before zip_close has
    // succeeded.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscard>;

void add_entry(zip_t* archive, const ZipEntry& entry, DosDateTime stamp) {
    // The final 0 leaves ownership of the bytes with the caller. libzip reads them only in
    // zip_close, so the entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (source == nullptr) throw zip_failure(archive);
    // Without ZIP_FL_OVERWRITE a name that is already in the archive fails here.
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes over the source only when the add succeeds, so it is freed here and
        // nowhere else.
        zip_source_free(source);
        throw zip_failure(archive);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, at, stamp.time, stamp.date, 0) != 0) {
        throw zip_failure(archive);
    }
}

// The bytes the buffer source holds once the archive has been written into it.
std::string buffer_bytes(zip_source_t* buffer) {
    // Reading is possible only between open and close of the source.
    if (zip_source_open(buffer) != 0) throw zip_failure(zip_source_error(buffer));
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t count = zip_source_read(buffer, chunk, sizeof chunk);
        if (count < 0) {
            zip_source_close(buffer);
            throw zip_failure(zip_source_error(buffer));
        }
        if (count == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
    zip_source_close(buffer);
    return bytes;
}

}  // namespace

DosDateTime dos_date_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down, also for times before 1970, so the time of day is never negative.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const int year = static_cast<int>(date.year());
    // The year has seven bits, 0 to 127, counted from 1980.
    if (year < 1980 || year > 2107) return kEarliestDosDateTime;
    const hh_mm_ss clock{floor<seconds>(time - day)};
    // 2024-03-05 13:07:31 gives the date (44 << 9) | (3 << 5) | 5 = 22629 and the time (13 << 11)
    // | (7 << 5) | 15 = 26863; the odd second is lost.
    return DosDateTime{static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                                  static_cast<unsigned>(date.day())),
                       static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                                  (clock.seconds().count() / 2))};
}

std::string build_zip_archive(const std::vector<ZipEntry>& entries, DosDateTime stamp) {
    LocalZipError error;
    SourceHandle buffer(zip_source_buffer_create(nullptr, 0, 0, error.get()));
    if (!buffer) throw zip_failure(error.get());
    ArchiveHandle archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, error.get()));
    if (!archive) throw zip_failure(error.get());
    // The archive takes a reference of the buffer; keep ours to read the result after closing it.
    zip_source_keep(buffer.get());

    for (const ZipEntry& entry : entries)
        add_entry(archive.get(), entry, stamp);
    // A failed zip_close leaves the archive open, so the handle still has to discard it.
    if (zip_close(archive.get()) != 0) throw zip_failure(archive.get());
    archive.release();  // closed, and freed by zip_close
    return buffer_bytes(buffer.get());
}

}  // namespace zantrove
