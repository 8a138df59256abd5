#include "desktop/src/lib.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "desktop/src/app_context.hpp"
#include "desktop/src/commands/dispatcher.hpp"
#include "desktop/src/events.hpp"
#include "desktop/src/setup.hpp"
#include "desktop/src/tray_images.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove::desktop {

namespace {

// Test builds: the tray animation's images from the files tray-a.png to tray-g.png of this folder, in place of the
// ones compiled in. `storage` keeps the files' bytes.
std::array<std::span<const std::uint8_t>, 7> tray_images(const std::filesystem::path& folder,
                                                         std::vector<std::vector<std::uint8_t>>& storage) {
    if (!dev_overrides_enabled() || folder.empty()) return tray_animation_images();
    std::array<std::span<const std::uint8_t>, 7> images;
    storage.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::ifstream file(folder / ("tray-" + std::string(1, static_cast<char>('a' + i)) + ".png"), std::ios::binary);
        storage.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        images[i] = storage.back();
    }
    return images;
}

}  // namespace

framework::Builder configure_app(framework::AssetTable assets, const Settings& settings, const Paths& paths,
                                 EnvLookup environment, std::vector<std::string> environment_entries, TestHooks hooks) {
    framework::Builder builder;
    builder.config = build_app_config(settings);
    builder.assets = std::move(assets);
    builder.autostart_args = {"--hidden"};
    builder.paths = paths;
    builder.extra_page_origin = hooks.extra_page_origin;
    builder.setup = [settings, paths, environment, environment_entries,
                     images_folder = hooks.tray_images_folder](framework::App& app) {
        std::vector<std::vector<std::uint8_t>> storage;
        SetupInputs inputs;
        inputs.settings = settings;
        inputs.tray_images = tray_images(images_folder, storage);
        inputs.paths = paths;
        inputs.environment = environment;
        inputs.environment_entries = environment_entries;
        setup_app(app, inputs);
    };
    builder.on_run_event = on_run_event;
    builder.invoke_handler = make_invoke_handler(
        std::make_shared<const CommandContext>(CommandContext{settings, paths, std::move(hooks), environment}));
    return builder;
}

}  // namespace zantrove::desktop
