#pragma once

#include <string>

#include "desktop/framework/config.hpp"
#include "desktop/framework/geometry.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove::desktop {

// The compiled-in application configuration: identity, the one window "main", the page's content security policy,
// the self-update settings, the package information and the default window icon.
framework::AppConfig build_app_config(const Settings& settings);

// The page's content security policy; connections may go only to the WorkOS API.
std::string content_security_policy(const std::string& workos_base_url);

// The origin (scheme, host and port) of an address, such as "https://api.workos.com".
std::string origin_of(const std::string& url);

// The default window icon, 256 by 256 RGBA; also the tray icon's still image.
framework::Image default_window_icon();

}  // namespace zantrove::desktop
