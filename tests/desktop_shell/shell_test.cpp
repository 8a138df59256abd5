// The shell's tray state and animation, the dashboard's placement requests, the window events and the tray menu,
// on a headless application with a recording tray icon, window and notifier.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/dashboard.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/events.hpp"
#include "desktop/src/tray.hpp"
#include "desktop/src/tray_images.hpp"
#include "desktop/src/tray_menu.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/error.hpp"
#include "tests/desktop_shell/shell_app.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove::desktop {
namespace {

using namespace std::chrono_literals;
using framework::Rect;
using framework::RunEvent;
using testing::FakeMenu;
using testing::ShellApp;

// Polls every 2 ms for up to 10 s. The condition is evaluated once more at the end, so one that
// came true during the last sleep still counts. It must therefore have no side effects and must
// stay true once it holds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    return condition();
}

framework::Image still_icon() {
    // 2 by 2 pixels at 4 bytes each make the 16 bytes. The size differs from the 64 by 64
    // animation frames, so the still icon can't be mistaken for one of them.
    return {2, 2, std::vector<std::uint8_t>(16, 0x80)};
}

// The tray icon "main" where trayer puts it: the top right corner, in a 32 px panel.
const Rect kIcon{{1240, 2}, {24, 28}};

class ShellTest : public ::testing::Test {
protected:
    explicit ShellTest(std::vector<std::string> args = {"--hidden"}) : app_(std::move(args)) {
        // app_.tray() creates the icon "main" on this first use, so its menu exists before
        // TrayState receives it. The icon has no position until a test calls set_rect(), which is
        // what the waiting tests rely on.
        app_.manage(std::make_shared<TrayState>(still_icon(), app_.tray().menu(), tray_animation_images(),
                                                TrayTimings{1ms, 1ms}));
        app_.manage(std::make_shared<DesktopState>(AuthSession{}, AccountConnector()));
        app_.manage(std::make_shared<UpdateState>(UpdateDaemon{}, system_clock()));
    }

    TrayState& tray() { return app_.state<TrayState>(); }
    bool shown() { return app_.main_window().is_visible(); }
    // Collects the text of warnings alone. Tests compare the whole list, so an unexpected extra
    // warning fails them as well.
    std::vector<std::string> warnings() {
        std::vector<std::string> messages;
        for (const auto& event : log_.events())
            if (event.level == log::Level::Warn) messages.push_back(*event.message);
        return messages;
    }
    // Runs fn on the application's main thread and waits for it.
    void on_main_thread(std::function<void()> fn) {
        // The wait keeps `fn` and `done` alive while the posted lambda uses them by reference.
        // `fn` must return normally, because set_value() is reached only after it. Tests also pass
        // an empty function, to let main-thread work that was posted earlier finish before they
        // look at the result.
        std::promise<void> done;
        app_.post_to_main([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Declared before `app_`, so the capture is in place when the application is built and
    // outlasts its destruction.
    testing::LogCapture log_;
    ShellApp app_;
};

TEST(TrayState, DecodesTheStillIconAndNineFrames) {
    FakeMenu menu;
    const auto images = tray_animation_images();
    TrayState tray(still_icon(), menu, images);
    // The still icon comes first, at index 0, followed by the nine animation images at 1 to 9.
    ASSERT_EQ(tray.frames.size(), 10u);
    EXPECT_EQ(tray.frames[0].rgba, still_icon().rgba);
    for (std::size_t i = 1; i < 10; ++i) {
        EXPECT_EQ(tray.frames[i].width, 64);
        EXPECT_EQ(tray.frames[i].rgba.size(), 64u * 64u * 4u);
    }
    // Frames 8 and 9 repeat image A; B to G differ from it.
    EXPECT_EQ(tray.frames[8].rgba, tray.frames[1].rgba);
    EXPECT_EQ(tray.frames[9].rgba, tray.frames[1].rgba);
    for (std::size_t i = 2; i <= 7; ++i)
        EXPECT_NE(tray.frames[i].rgba, tray.frames[1].rgba) << i;

    auto damaged = images;
    const std::vector<std::uint8_t> not_png{'n', 'o', 't'};
    // One undecodable image among the nine is enough to make the constructor throw.
    damaged[3] = not_png;
    try {
        TrayState broken(still_icon(), menu, damaged);
        FAIL() << "decoded a damaged image";
    } catch (const Error& error) {
        // rfind() with start 0 can match just at the beginning, so this tests the prefix. The rest
        // of the text comes from the decoder and is left open.
        EXPECT_EQ(std::string(error.what()).rfind("The image could not be decoded: ", 0), 0u) << error.what();
    }
}

class TrayAnimationTest : public ShellTest {
protected:
    // The frames shown so far, as indices of the first equal frame (frames 8 and 9 show as 1, image A).
    std::vector<std::size_t> shown_frames() {
        std::vector<std::size_t> indices;
        for (const auto& image : app_.tray().images()) {
            std::size_t i = 0;
            // The search has no end check: each image the icon received must equal one of the
            // frames. Taking the first match is what maps frames 8 and 9 to 1.
            while (tray().frames[i].rgba != image.rgba)
                ++i;
            indices.push_back(i);
        }
        return indices;
    }
};

TEST_F(TrayAnimationTest, MovesThroughACycleWhileBusyAndRestsOnTheStillIconOtherwise) {
    spawn_tray_animation(app_);
    // Starting the animation while nothing is busy must not touch the icon. The empty task gives
    // it a chance to do so before the check.
    on_main_thread([] {});
    EXPECT_TRUE(shown_frames().empty());
    tray().set_busy(true);
    ASSERT_TRUE(eventually([&] { return shown_frames().size() >= 24; }));
    // One cycle is 22 images: 1 to 7, then image A fifteen times (the last 1 here and the 14 added
    // next). The closing 1, 2 are the start of the second cycle, which makes 24 in all.
    std::vector<std::size_t> cycle{1, 2, 3, 4, 5, 6, 7, 1};
    cycle.insert(cycle.end(), 14, 1);
    cycle.insert(cycle.end(), {1, 2});
    std::vector<std::size_t> first = shown_frames();
    // The animation keeps running, so more than 24 images may have arrived by now. The assertion
    // above ensures that resize() cuts and does not pad with zeros.
    first.resize(cycle.size());
    EXPECT_EQ(first, cycle);
    tray().set_busy(false);
    // Images already on their way may still arrive after set_busy(false), so this waits until the
    // last one is the still icon.
    ASSERT_TRUE(eventually([&] { return shown_frames().back() == 0; }));
    const std::size_t count = shown_frames().size();
    // Storing the same value again wakes nothing.
    tray().set_busy(false);
    on_main_thread([] {});
    EXPECT_EQ(shown_frames().size(), count);
}

TEST_F(TrayAnimationTest, TwoQuickChangesShowTheStillIconOnce) {
    // Both changes come before the animation starts, so it finds the final idle value and no busy
    // frame appears. Unlike a start with no change at all, this one still sets the still icon, and
    // does so once.
    tray().set_busy(true);
    tray().set_busy(false);
    spawn_tray_animation(app_);
    ASSERT_TRUE(eventually([&] { return !shown_frames().empty(); }));
    on_main_thread([] {});
    EXPECT_EQ(shown_frames(), std::vector<std::size_t>{0});
}

TEST_F(ShellTest, ShowsBeneathTheIconOnlyWhileTheRequestIsCurrent) {
    app_.tray().set_rect(kIcon);
    // Raising the generation after reading it makes the held value out of date. The icon already
    // has a position, so the old generation is the one reason for the window to stay hidden.
    const std::uint64_t stale = tray().generation.load();
    tray().generation.fetch_add(1);
    on_main_thread([&] { show_dashboard_at_tray(app_, stale, 40); });
    EXPECT_FALSE(shown());
    on_main_thread([&] { request_dashboard(app_); });
    EXPECT_TRUE(shown());
    // The window is 400 wide and the monitor ends at 1280, so x can be at most 880. Centred under
    // the icon, whose middle is at 1252, it would start at 1052 and run off the screen. The y of
    // 36 is 4 px below the panel's edge at 32.
    EXPECT_EQ(app_.main_window().outer_position(), (framework::Point{880, 36}));
}

TEST_F(ShellTest, WaitsForTheIconToGetAPosition) {
    // The icon has no position yet, so the request must return without showing the window and
    // retry later. Once the position is set, the pending request completes by itself and logs
    // nothing.
    on_main_thread([&] { request_dashboard(app_); });
    EXPECT_FALSE(shown());
    app_.tray().set_rect(kIcon);
    ASSERT_TRUE(eventually([&] { return shown(); }));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(ShellTest, GivesUpWithOneWarningWhenTheIconNeverGetsAPosition) {
    on_main_thread([&] { request_dashboard(app_); });
    ASSERT_TRUE(eventually([&] { return !warnings().empty(); }));
    // Comparing the whole list shows that the retries were silent and that giving up logged a
    // single warning.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Could not open the dashboard: the tray icon has no position."});
    EXPECT_FALSE(shown());
}

TEST_F(ShellTest, AHideEndsAWaitingRequest) {
    // Both calls share one main-thread task, so no other task on that thread can run between the
    // request and the hide.
    on_main_thread([&] {
        request_dashboard(app_);
        hide_dashboard(app_);
    });
    app_.tray().set_rect(kIcon);
    // The chain's next retry finds its request stale and ends silently.
    on_main_thread([] {});
    std::this_thread::sleep_for(50ms);
    on_main_thread([] {});
    // The hide is recorded although the window was not visible. A "show" after it would mean that
    // the stale request had gone through.
    EXPECT_EQ(app_.main_window().changes(), std::vector<std::string>{"hide"});
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(ShellTest, WithoutAnIconPositionAClickPlacesItAtThePointer) {
    // Neither the event nor the tray icon carries a rectangle, so the pointer position is all
    // there is to go by.
    on_main_thread([&] { on_tray_icon_event(app_, {framework::MouseButton::left, {1000, 10}, std::nullopt}); });
    EXPECT_TRUE(shown());
    // The 400 px window is centred on the pointer: 1000 - 200 = 800. The pointer's y of 10 lies in
    // the panel, so the window starts at the panel's lower edge, 32.
    EXPECT_EQ(app_.main_window().outer_position(), (framework::Point{800, 32}));
}

TEST_F(ShellTest, TheIconsLeftClickTogglesAndIgnoresAClickRightAfterAHide) {
    app_.tray().set_rect(kIcon);
    auto click = [&](framework::MouseButton button) {
        // The click carries no position or rectangle, so the window can be placed just from the
        // rectangle set on the tray icon above.
        on_main_thread([&] { on_tray_icon_event(app_, {button, {}, {}}); });
    };
    click(framework::MouseButton::right);
    EXPECT_FALSE(shown());
    click(framework::MouseButton::left);
    EXPECT_TRUE(shown());
    click(framework::MouseButton::left);
    EXPECT_FALSE(shown());
    // Within 300 ms of the hide: ignored.
    click(framework::MouseButton::left);
    EXPECT_FALSE(shown());
    // Moves the recorded hide 400 ms into the past, beyond the 300 ms limit, so the test need not
    // sleep.
    tray().record_hidden(std::chrono::steady_clock::now() - 400ms);
    click(framework::MouseButton::left);
    EXPECT_TRUE(shown());
}

TEST_F(ShellTest, ClosingHidesTheWindowUntilAnUninstallHasCompleted) {
    app_.tray().set_rect(kIcon);
    on_main_thread([&] { request_dashboard(app_); });
    RunEvent close{RunEvent::Kind::close_requested, "main"};
    on_main_thread([&] { on_run_event(app_, close); });
    // The handler answers through the event itself: with `prevent_close` set, the close becomes a
    // hide and the program goes on running.
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(app_.exit_codes().empty());

    // From here on a close request is let through and also ends the program with exit code 0.
    app_.state<DesktopState>().uninstall_completed = true;
    RunEvent last{RunEvent::Kind::close_requested, "main"};
    on_main_thread([&] { on_run_event(app_, last); });
    EXPECT_FALSE(last.prevent_close);
    EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});
}

TEST_F(ShellTest, LosingTheFocusFoldsTheDashboardAwayUnlessADialogIsUp) {
    app_.tray().set_rect(kIcon);
    // Leaves out the third value, which `gained` below sets to true; that value is what separates
    // losing the focus from gaining it.
    RunEvent lost{RunEvent::Kind::focus_changed, "main"};
    on_main_thread([&] { request_dashboard(app_); });
    // While this flag is set, losing the focus must leave the dashboard open.
    tray().dialog_open = true;
    on_main_thread([&] { on_run_event(app_, lost); });
    EXPECT_TRUE(shown());
    tray().dialog_open = false;
    RunEvent gained{RunEvent::Kind::focus_changed, "main", true};
    on_main_thread([&] { on_run_event(app_, gained); });
    EXPECT_TRUE(shown());
    on_main_thread([&] { on_run_event(app_, lost); });
    EXPECT_FALSE(shown());
    // Already hidden: nothing happens, nothing is logged.
    on_main_thread([&] { on_run_event(app_, lost); });
    // One "show" and one "hide" after three losses of focus: the first was held back by the dialog
    // flag and the last found the window already hidden.
    EXPECT_EQ(app_.main_window().changes(), (std::vector<std::string>{"show", "hide"}));
    EXPECT_EQ(warnings(), std::vector<std::string>{});

    on_main_thread([&] { request_dashboard(app_); });
    // Makes hide() throw. The handler must turn the error into a warning, as an exception leaving
    // it would keep on_main_thread() from completing.
    app_.main_window().fail_hide = true;
    on_main_thread([&] { on_run_event(app_, lost); });
    EXPECT_EQ(warnings(), std::vector<std::string>{"Could not fold the dashboard away."});
}

TEST(ShellStart, TheDashboardOpensUnlessAnArgumentIsExactlyHidden) {
    // The comparison covers the whole argument and its case: another capital, a "=1" suffix or a
    // trailing space all leave the dashboard opening. The "--verbose" row shows that the flag also
    // counts when it isn't first.
    for (const auto& [args, opens] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{}, true},
             {{"--hidden"}, false},
             {{"--verbose", "--hidden"}, false},
             {{"--Hidden"}, true},
             {{"--hidden=1"}, true},
             {{"--hidden "}, true},
         }) {
        ShellApp app(args);
        app.manage(std::make_shared<TrayState>(still_icon(), app.tray().menu(), tray_animation_images()));
        // With the position known beforehand, the dashboard opens within the call to
        // on_run_event(), so the result can be checked without waiting.
        app.tray().set_rect(kIcon);
        RunEvent ready;
        ready.kind = RunEvent::Kind::ready;
        on_run_event(app, ready);
        EXPECT_EQ(app.main_window().is_visible(), opens) << (args.empty() ? "(none)" : args.back());
    }
}

TEST_F(ShellTest, TheMenuOpensTheDashboardAndQuits) {
    app_.tray().set_rect(kIcon);
    // Neither an unknown id nor "Open" with a capital may do anything; ids are matched exactly.
    on_main_thread([&] { on_tray_menu_event(app_, "export"); });
    on_main_thread([&] { on_tray_menu_event(app_, "Open"); });
    EXPECT_FALSE(shown());
    EXPECT_TRUE(app_.exit_codes().empty());
    const std::uint64_t before = tray().generation.load();
    on_main_thread([&] { on_tray_menu_event(app_, "open"); });
    EXPECT_TRUE(shown());
    on_main_thread([&] { on_tray_menu_event(app_, "open"); });
    // Each "open" raises the generation by one, even with the dashboard already showing, and so
    // makes earlier requests stale.
    EXPECT_EQ(tray().generation.load(), before + 2);
    // With no update downloaded, Quit ends the program at once.
    on_main_thread([&] { on_tray_menu_event(app_, "quit"); });
    EXPECT_TRUE(eventually([&] { return app_.exit_codes() == std::vector<int>{0}; }));
}

TEST_F(ShellTest, AnUpdateIsOfferedOncePerVersion) {
    FakeMenu& menu = app_.tray().fake_menu();
    // The empty string stands for the separator. The menu starts as open, export-logs, separator,
    // quit.
    for (const char* item : {"open", "export-logs", "", "quit"})
        *item ? menu.append_item(item, item, true) : menu.append_separator();
    auto ids = [&] {
        std::vector<std::string> list;
        for (const auto& entry : menu.entries())
            list.push_back(entry.id);
        return list;
    };
    const std::string body_15 =
        "Version 0.15.0 is downloaded. Choose Restart to update in the zantrove menu, or it installs when you quit.";

    // When the menu refuses the item, no notification follows, and the version doesn't count as
    // offered: the same 0.15.0 goes through below once inserts work again.
    menu.fail_inserts = true;
    offer_update(app_, "0.15.0");
    EXPECT_EQ(warnings(), std::vector<std::string>{"Could not offer the update in the menu."});
    EXPECT_TRUE(app_.notifications().shown().empty());
    menu.fail_inserts = false;

    offer_update(app_, "0.15.0");
    offer_update(app_, "0.15.0");
    // The item and its separator go in front of the existing entries, and the second call adds
    // neither another pair nor another notification.
    EXPECT_EQ(ids(), (std::vector<std::string>{"apply-update", "", "open", "export-logs", "", "quit"}));
    EXPECT_EQ(menu.text("apply-update"), "Restart to update to 0.15.0");
    EXPECT_EQ(app_.notifications().shown(),
              (std::vector<std::pair<std::string, std::string>>{{"zantrove update ready", body_15}}));

    // A newer version retitles the existing item and adds no second one. The failed notification
    // still counts as an offer, since the repeated 0.16.0 call logs no further warning.
    app_.notifications().fail = true;
    offer_update(app_, "0.16.0");
    offer_update(app_, "0.16.0");
    EXPECT_EQ(ids(), (std::vector<std::string>{"apply-update", "", "open", "export-logs", "", "quit"}));
    EXPECT_EQ(menu.text("apply-update"), "Restart to update to 0.16.0");
    EXPECT_EQ(app_.notifications().shown().size(), 1u);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Could not offer the update in the menu.",
                                                    "Could not show the update notification."}));
}

}  // namespace
}  // namespace zantrove::desktop
