#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/file_lock.hpp"

namespace zantrove {

// A record kept whole in one file of the private state folder and only ever replaced whole: read, changed in memory
// and written back under its lock file, so that two writers (in this process or another) cannot lose each other's
// change. Readers take no lock.
template <typename Record>
struct LockedRecord {
    // The lock file held around every change.
    std::filesystem::path lock_path;
    // The message over a failed wait for the lock.
    std::string lock_failure;
    // Reads the record (a missing file gives the empty record).
    std::function<Record()> read;
    // Writes the whole record atomically.
    std::function<void(const Record&)> write;
};

// Under the record's lock: reads the record, applies the change, writes the record (always, also when nothing
// changed) and returns the change's value. The lock file's opening errors pass up unchanged; a failure leaves the
// file as it was.
template <typename Record, typename Change>
auto change_locked_record(const LockedRecord<Record>& record, Change&& change)
    -> std::invoke_result_t<Change, Record&> {
    FileLock lock = FileLock::open(record.lock_path);
    with_context(record.lock_failure, [&] { lock.lock(); });
    Record value = record.read();
    using Result = std::invoke_result_t<Change, Record&>;
    if constexpr (std::is_void_v<Result>) {
        std::forward<Change>(change)(value);
        record.write(value);
    } else {
        Result result = std::forward<Change>(change)(value);
        record.write(value);
        return result;
    }
}

}  // namespace zantrove
