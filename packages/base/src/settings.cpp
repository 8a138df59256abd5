#include "packages/base/src/settings.hpp"

#include <cstdlib>

namespace zantrove {

namespace {

#ifdef ZANTROVE_DEV_OVERRIDES
void override_from_env(std::string& field, const char* name) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') field = value;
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

Settings load_settings() {
    Settings settings = built_in_settings();
#ifdef ZANTROVE_DEV_OVERRIDES
    override_from_env(settings.app_version, "ZANTROVE_DEV_APP_VERSION");
    override_from_env(settings.git_commit, "ZANTROVE_DEV_GIT_COMMIT");
    override_from_env(settings.workos_base_url, "ZANTROVE_DEV_WORKOS_BASE_URL");
    override_from_env(settings.workos_client_id, "ZANTROVE_DEV_WORKOS_CLIENT_ID");
    override_from_env(settings.convex_url, "ZANTROVE_DEV_CONVEX_URL");
    override_from_env(settings.update_feed_url, "ZANTROVE_DEV_UPDATE_FEED_URL");
    override_from_env(settings.update_pubkey, "ZANTROVE_DEV_UPDATE_PUBKEY");
    override_from_env(settings.report_endpoint, "ZANTROVE_DEV_REPORT_ENDPOINT");
#endif
    return settings;
}

const Settings& settings() {
    static const Settings instance = load_settings();
    return instance;
}

}  // namespace zantrove
