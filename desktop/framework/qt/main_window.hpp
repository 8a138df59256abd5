#pragma once

#include <functional>
#include <string>

#include <QPointer>
#include <QWebEngineView>

#include "desktop/framework/config.hpp"
#include "desktop/framework/run_event.hpp"
#include "desktop/framework/window.hpp"

namespace zantrove::framework {

class WebPage;

// A window of the configuration: a web view showing the embedded page, with the configured frame, size and
// stacking. Closing it asks the run-event handler first; unless the handler keeps it, it is hidden.
class MainWindow : public QWebEngineView, public Window {
    Q_OBJECT

public:
    MainWindow(const WindowConfig& config, WebPage* page, std::function<void(RunEvent&)> on_event);

    // Window
    const std::string& label() const override { return config_.label; }
    bool is_visible() const override;
    void show() override;
    void hide() override;
    void set_focus() override;
    Point outer_position() const override;
    Size outer_size() const override;
    void set_position(Point position) override;
    double scale_factor() const override;
    std::optional<Monitor> monitor_at(Point point) const override;
    std::optional<Monitor> primary_monitor() const override;
    Point cursor_position() const override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply_hints();
    void watch_focus_proxy();

    WindowConfig config_;
    std::function<void(RunEvent&)> on_event_;
    QPointer<QObject> watched_proxy_;  // compared, never called into
};

}  // namespace zantrove::framework
