#pragma once

#include <string>

#include "packages/base/src/env_lookup.hpp"

namespace zantrove {

// Every outside address and identity of the program, fixed when it is built (cmake/ZantroveSettings.cmake).
// Secrets are never settings.
struct Settings {
    std::string app_version;       // the application's semantic version, "0.14.0"
    std::string git_commit;        // short commit identifier of the build
    std::string workos_base_url;   // WorkOS User Management API, without a trailing "/"
    std::string workos_client_id;  // WorkOS client identifier
    std::string convex_url;        // Convex deployment
    std::string update_feed_url;   // update feed document
    std::string update_pubkey;     // base64 of the minisign public key file that signs updates
    std::string report_endpoint;   // report endpoint base URL
};

// The values compiled into this build, untouched by the environment.
Settings built_in_settings();

// The settings in force, built once by the entry point. In builds configured with ZANTROVE_DEV_OVERRIDES=ON (tests,
// local runs) a non-empty environment variable ZANTROVE_DEV_<NAME> replaces the field <name>
// (ZANTROVE_DEV_CONVEX_URL, ...), so the real program can be pointed at local doubles; release builds never read
// them.
Settings load_settings(const EnvLookup& environment);

// Whether this build reads ZANTROVE_DEV_* overrides.
bool dev_overrides_enabled();

}  // namespace zantrove
