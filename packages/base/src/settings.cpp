/*
 * Builds the settings by starting from the compiled-in values and, when ZANTROVE_DEV_OVERRIDES is
 * defined, letting the environment replace single fields. The choice is made at compile time, so
 * without the macro the lookup is not called at all.
 */
#include "packages/base/src/settings.hpp"

namespace zantrove {

namespace {

#ifdef ZANTROVE_DEV_OVERRIDES
void override_from_env(const EnvLookup& environment, std::string& field, std::string_view name) {
    std::optional<std::string> value = environment(name);
    // An unset or empty variable keeps the built-in value, so the environment can replace a field
    // but not blank it. The field takes the text as it is, with no check of its form.
    if (value && !value->empty()) field = std::move(*value);
}
#endif

}  // namespace

bool dev_overrides_enabled() {
#ifdef ZANTROVE_DEV_OVERRIDES
    return true;
#else
    return false;
#endif
}

Settings load_settings(const EnvLookup& environment) {
    Settings settings = built_in_settings();
#ifdef ZANTROVE_DEV_OVERRIDES
    override_from_env(environment, settings.app_version, "ZANTROVE_DEV_APP_VERSION");
    override_from_env(environment, settings.git_commit, "ZANTROVE_DEV_GIT_COMMIT");
    override_from_env(environment, settings.workos_base_url, "ZANTROVE_DEV_WORKOS_BASE_URL");
    override_from_env(environment, settings.workos_client_id, "ZANTROVE_DEV_WORKOS_CLIENT_ID");
    override_from_env(environment, settings.convex_url, "ZANTROVE_DEV_CONVEX_URL");
    override_from_env(environment, settings.update_feed_url, "ZANTROVE_DEV_UPDATE_FEED_URL");
    override_from_env(environment, settings.update_pubkey, "ZANTROVE_DEV_UPDATE_PUBKEY");
    override_from_env(environment, settings.report_endpoint, "ZANTROVE_DEV_REPORT_ENDPOINT");
#else
    (void)environment;
#endif
    return settings;
}

}  // namespace zantrove
