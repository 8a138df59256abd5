#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zantrove::framework {

class Window;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

enum class MessageKind { info, warning, error };

// Native modal dialogs. Called on the main thread; they return when the user has answered.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The path the user chose, or nothing when the dialog was cancelled. The dialog belongs to `owner` when one is
    // given (null: no owner).
    virtual std::optional<std::filesystem::path> save_file(const Window* owner, const std::string& title,
                                                           const std::string& file_name,
                                                           const std::vector<FileFilter>& filters) = 0;
    virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
};

}  // namespace zantrove::framework
