#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove::framework {

// Which built-in operations of the framework the page may call, and from which window. The desktop commands are
// not built-in operations and are never checked here.
class PagePermissions {
public:
    struct Grant {
        std::vector<std::string> windows;  // window labels, matched exactly
        bool local_only = true;            // only pages of the application's own origin
    };

    // The application's table: the default sets of the core plug-ins, granted to window "main".
    static PagePermissions for_application();

    // "plugin:<plug-in>|<operation>" names a built-in operation.
    static bool is_builtin_operation(std::string_view name);

    bool allows(std::string_view operation, std::string_view window, bool local_origin) const;

    // The text a refused call fails with.
    static std::string refusal_text(std::string_view operation);

    std::size_t allowed_count() const { return allowed_.size(); }

private:
    std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
};

}  // namespace zantrove::framework
