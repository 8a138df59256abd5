/*
 * Pins the start-up configuration of the desktop app against fixed values, and the two text
 * helpers that derive an origin and a policy from a URL. The configuration test starts from the
 * built-in settings. The policy and origin tests agree on one rule: the path is dropped and an
 * explicit port is kept.
 */
#include "desktop/src/app_context.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove::desktop {
namespace {

TEST(AppConfig, OneHiddenFramelessWindowAboveTheOthers) {
    Settings settings = built_in_settings();
    const auto config = build_app_config(settings);
    EXPECT_EQ(config.product_name, "Zantrove");
    EXPECT_EQ(config.identifier, "dev.zantrove.desktop");
    // Fatal, because the next line indexes the first window.
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Zantrove");
    EXPECT_EQ(main.width, 400);
    EXPECT_EQ(main.height, 640);
    EXPECT_TRUE(main.create);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.transparent);
    EXPECT_FALSE(main.resizable);
    EXPECT_TRUE(main.always_on_top);
    EXPECT_TRUE(main.visible_on_all_workspaces);
    EXPECT_TRUE(main.skip_taskbar);
    EXPECT_FALSE(main.zoom_hotkeys_enabled);
    EXPECT_FALSE(main.devtools);
    // Compared with the same settings object the config was built from, so a changed default feed
    // does not break the test.
    EXPECT_EQ(config.updater.endpoints, std::vector<std::string>{settings.update_feed_url});
    EXPECT_EQ(config.updater.install_mode, "passive");
    ASSERT_TRUE(config.default_window_icon);
    EXPECT_EQ(config.default_window_icon->width, 256);
    // Four bytes for each pixel: 256 x 256 x 4 = 262144, so this also fixes the icon's height at
    // 256.
    EXPECT_EQ(config.default_window_icon->rgba.size(), 262144u);
}

TEST(ContentSecurityPolicy, ConnectsOnlyToTheWorkosOrigin) {
    EXPECT_EQ(content_security_policy("https://api.workos.com/user_management"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
              "connect-src https://api.workos.com");
    // The port has to survive: in a policy, a source without a port matches only the default port
    // of its scheme.
    EXPECT_EQ(content_security_policy("http://127.0.0.1:4100"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
              "connect-src http://127.0.0.1:4100");
}

TEST(OriginOf, KeepsSchemeHostAndPort) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://api.workos.com/user_management", "https://api.workos.com"},
        {"https://api.workos.com", "https://api.workos.com"},
        {"http://127.0.0.1:4100/x?y#z", "http://127.0.0.1:4100"},
        {"https://h.test?x=/y", "https://h.test"},
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(origin_of(url), origin) << url;
    // In order: no scheme separator, no host, no scheme, and no text at all.
    for (std::string bad : {"api.workos.com", "https://", "://x", ""})
        EXPECT_THROW(origin_of(bad), Error) << bad;
}

}  // namespace
}  // namespace zantrove::desktop
