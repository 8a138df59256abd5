#pragma once

namespace zantrove {

// Owns one open file, pipe or process handle of the system and closes it at the end of its life.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // A second descriptor of the same open file, closed on exec. Failures throw IoError.
    UniqueFd duplicate() const;
    // Gives up ownership without closing.
    int release();
    // Closes the descriptor now (its outcome is ignored) and holds nothing afterwards.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace zantrove
