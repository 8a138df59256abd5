/*
 * Assembles the framework builder from the settings, paths, environment and test hooks. The setup
 * hook stored in it runs later on its own copies, loads the tray images and passes everything to
 * setup_app. The installation found around the running program feeds both the updater options and
 * the launcher path.
 */
#include "desktop/src/lib.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "apps/service/src/update/package_install.hpp"
#include "desktop/src/app_context.hpp"
#include "desktop/src/commands/dispatcher.hpp"
#include "desktop/src/events.hpp"
#include "desktop/src/self_update.hpp"
#include "desktop/src/setup.hpp"
#include "desktop/src/tray_images.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/executable.hpp"

namespace zantrove::desktop {

namespace {

// Test builds: the tray animation's images from the files tray-a.png to tray-g.png of this folder, in place of the
// ones compiled in. `storage` keeps the files' bytes.
std::array<std::span<const std::uint8_t>, 7> tray_images(const std::filesystem::path& folder,
                                                         std::vector<std::vector<std::uint8_t>>& storage) {
    if (!dev_overrides_enabled() || folder.empty()) return tray_animation_images();
    std::array<std::span<const std::uint8_t>, 7> images;
    // Reserving room for all seven keeps the outer vector from reallocating while spans into its
    // elements are handed out.
    storage.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Index 0 gives tray-a.png and index 6 gives tray-g.png. A file that cannot be opened
        // yields an empty image, not an error.
        std::ifstream file(folder / ("tray-" + std::string(1, static_cast<char>('a' + i)) + ".png"), std::ios::binary);
        storage.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        images[i] = storage.back();
    }
    return images;
}

// Builds made for a system package manager leave updating to it (ZANTROVE_SELF_UPDATE=OFF).
#ifdef ZANTROVE_NO_SELF_UPDATE
constexpr bool kSelfUpdate = false;
#else
constexpr bool kSelfUpdate = true;
#endif

// The installation the running program belongs to (versions/{version} beside a current link), if any.
std::optional<InstallLayout> running_installation() {
    try {
        // An exception while locating the program or its layout counts as having no installation.
        return InstallLayout::around(running_executable().parent_path());
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
    // Captured by copy, because the references passed to configure_app may no longer be valid when
    // the hook runs.
    builder.setup = [settings, paths, environment, environment_entries,
                     images_folder = hooks.tray_images_folder](framework::App& app) {
        // Owns the bytes behind any images read from files, so those spans are valid until this
        // hook returns and must not be kept beyond it.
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
    SelfUpdateOptions updates;
    updates.enabled = kSelfUpdate;
    updates.layout = running_installation();
    // Read before the options are moved into the updater factory below. Without an installation
    // the launcher keeps its default.
    if (updates.layout) builder.launcher = updates.layout->current() / kDesktopProgram;
    builder.updater_factory = self_updater_factory(std::move(updates));
    // The hooks are moved here, after the page origin and the images folder have been copied from
    // them; later reads would find them moved from.
    builder.invoke_handler = make_invoke_handler(
        std::make_shared<const CommandContext>(CommandContext{settings, paths, std::move(hooks), environment}));
    return builder;
}

}  // namespace zantrove::desktop
