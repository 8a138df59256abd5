/*
 * Reads a record through the size-limited file reader and rejects bytes that are not UTF-8, so
 * parsers get valid text.
 */
#include "apps/service/src/records/record_file.hpp"

#include <cerrno>
#include <system_error>

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

std::optional<std::string> read_record_file(const std::filesystem::path& path) {
    std::optional<std::string> text = read_file_if_exists(path, kMaxRecordBytes);
    if (text && !is_utf8_text(*text)) {
        // EILSEQ gives the decoding fault an errno, like other read failures.
        throw IoError("stream did not contain valid UTF-8", std::error_code(EILSEQ, std::system_category()));
    }
    return text;
}

}  // namespace zantrove
