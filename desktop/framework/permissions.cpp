/*
 * Decides which built-in operations a page may call, refusing whatever has no grant. A fixed list
 * of operations per plug-in is expanded into a table keyed by full operation name, and each
 * request is then checked against the grants under its name, by window label and by origin.
 * Recognizing a built-in name is separate from allowing it, so a caller needs both answers.
 */
#include "desktop/framework/permissions.hpp"

#include <algorithm>

namespace zantrove::framework {

namespace {

// Holds bare names; the "plugin:" prefix and the "|" are added when the table is built.
struct PluginOperations {
    const char* plugin;
    std::vector<const char*> operations;
};

// The default sets of the core plug-ins (app, event, image, menu, path, resources, tray, webview, window).
const std::vector<PluginOperations>& default_sets() {
    // Built once, on the first call. A name added here becomes allowed for the main window's local
    // page, so this list is the place where the page's reach widens.
    static const std::vector<PluginOperations> sets = {
        {"app",
         {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    return sets;
}

}  // namespace

PagePermissions PagePermissions::for_application() {
    PagePermissions table;
    for (const auto& set : default_sets()) {
        for (const char* operation : set.operations) {
            // The operation "version" of "app" is stored as "plugin:app|version", granted to the
            // window "main" and only for the local origin. Lookups use this exact spelling.
            table.allowed_[std::string("plugin:") + set.plugin + "|" + operation].push_back(Grant{{"main"}, true});
        }
    }
    return table;
}

// Looks at the prefix alone, so it is also true for names that have no grant:
// "plugin:window|close" is built in by this test, yet allows() refuses it.
bool PagePermissions::is_builtin_operation(std::string_view name) {
    return name.starts_with("plugin:");
}

bool PagePermissions::allows(std::string_view operation, std::string_view window, bool local_origin) const {
    auto found = allowed_.find(operation);
    // An unknown name is refused, so an operation left out of the sets stays closed by default.
    if (found == allowed_.end()) return false;
    // One matching grant is enough. Both its conditions must hold together: with the table above,
    // "plugin:app|name" passes for "main" from the local origin, but fails for another window or
    // another origin.
    return std::any_of(found->second.begin(), found->second.end(), [&](const Grant& grant) {
        if (grant.local_only && !local_origin) return false;
        return std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
    });
}

std::string PagePermissions::refusal_text(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace zantrove::framework
