/*
 * Declares the Qt implementation of the Dialogs interface; it holds no state of its own, so each
 * call stands alone and takes everything from its arguments.
 */
#pragma once

#include "desktop/framework/dialogs.hpp"

namespace zantrove::framework {

class QtDialogs : public Dialogs {
public:
    std::optional<std::filesystem::path> save_file(const Window* owner, const std::string& title,
                                                   const std::string& file_name,
                                                   const std::vector<FileFilter>& filters) override;
    void message(const std::string& title, const std::string& text, MessageKind kind) override;
};

}  // namespace zantrove::framework
