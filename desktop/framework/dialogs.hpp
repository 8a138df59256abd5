#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zantrove::framework {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

enum class MessageKind { info, warning, error };

// Native modal dialogs. Called on the main thread; they return when the user has answered.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The path the user chose, or nothing when the dialog was cancelled.
    virtual std::optional<std::filesystem::path> save_file(const std::string& title, const std::string& file_name,
                                                           const std::vector<FileFilter>& filters) = 0;
    virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
};

}  // namespace zantrove::framework
