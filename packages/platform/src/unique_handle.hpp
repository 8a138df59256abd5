#pragma once

namespace zantrove {

// Owns one handle of the Windows system that is not a C runtime descriptor (a process, a job object, a pipe or a
// file) and closes it at the end of its life. Neither the null handle nor INVALID_HANDLE_VALUE counts as a handle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(void* handle) : handle_(handle) {}
    ~UniqueHandle();
    UniqueHandle(UniqueHandle&& other) noexcept;
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    void* get() const { return handle_; }
    bool valid() const;
    explicit operator bool() const { return valid(); }

    // A second handle to the same object, not inherited by children. Failures throw IoError.
    UniqueHandle duplicate() const;
    // Gives up ownership without closing.
    void* release();
    // Closes the handle now (its outcome is ignored) and holds `handle` afterwards.
    void reset(void* handle = nullptr);

private:
    void* handle_ = nullptr;
};

}  // namespace zantrove
