#include "desktop/framework/qt/main_window.hpp"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include "desktop/framework/qt/web_page.hpp"
#include "desktop/framework/qt/x11_hints.hpp"

namespace zantrove::framework {

namespace {

bool is_zoom_key(const QKeyEvent* key) {
    if (!(key->modifiers() & Qt::ControlModifier)) return false;
    switch (key->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Minus:
        case Qt::Key_Equal:
        case Qt::Key_0:
            return true;
        default:
            return false;
    }
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, WebPage* page, std::function<void(RunEvent&)> on_event)
    : config_(config), on_event_(std::move(on_event)) {
    setPage(page);
    page->setParent(this);
    setWindowTitle(QString::fromStdString(config.title));

    Qt::WindowFlags flags = Qt::Window;
    if (config.skip_taskbar) flags = Qt::Tool;
    if (!config.decorations) flags |= Qt::FramelessWindowHint;
    if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
    if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    if (config.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    }
    const QSize size(static_cast<int>(std::lround(config.width)), static_cast<int>(std::lround(config.height)));
    if (config.resizable) {
        resize(size);
    } else {
        setFixedSize(size);
    }
    setContextMenuPolicy(Qt::NoContextMenu);
    // Files dropped on the page are refused whatever the configuration says: the page reads no files.
    setAcceptDrops(false);

    // The native window exists from now on, hidden until the shell shows it.
    winId();
    apply_hints();

    page->load_entry();
}

bool MainWindow::is_visible() const {
    return isVisible();
}

void MainWindow::apply_hints() {
    apply_x11_hints(windowHandle(), {config_.visible_on_all_workspaces, config_.skip_taskbar, config_.always_on_top});
}

void MainWindow::show() {
    // The window manager drops the state of a withdrawn window; set it again before each map.
    apply_hints();
    QWebEngineView::show();
}

bool MainWindow::event(QEvent* event) {
    // The web view replaces the native window when its rendering surface starts; the new one needs the hints too.
    if (event->type() == QEvent::WinIdChange && internalWinId() != 0) apply_hints();
    const bool handled = QWebEngineView::event(event);
    // A new rendering widget arrives as a child; the view makes it its focus proxy once it is set up.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved ||
        event->type() == QEvent::ChildPolished) {
        QMetaObject::invokeMethod(
            this, [this] { watch_focus_proxy(); }, Qt::QueuedConnection);
    }
    return handled;
}

void MainWindow::hide() {
    QWebEngineView::hide();
}

void MainWindow::set_focus() {
    raise();
    activateWindow();
    setFocus();
}

Point MainWindow::outer_position() const {
    const QPoint position = frameGeometry().topLeft() * devicePixelRatioF();
    return {position.x(), position.y()};
}

Size MainWindow::outer_size() const {
    const QSize size = frameGeometry().size() * devicePixelRatioF();
    return {size.width(), size.height()};
}

void MainWindow::set_position(Point position) {
    const double ratio = devicePixelRatioF();
    move(static_cast<int>(std::lround(position.x / ratio)), static_cast<int>(std::lround(position.y / ratio)));
}

double MainWindow::scale_factor() const {
    return devicePixelRatioF();
}

namespace {

Monitor monitor_of(const QScreen* screen) {
    const double ratio = screen->devicePixelRatio();
    const QRect area = screen->availableGeometry();
    return {
        {{static_cast<int>(std::lround(area.x() * ratio)), static_cast<int>(std::lround(area.y() * ratio))},
         {static_cast<int>(std::lround(area.width() * ratio)), static_cast<int>(std::lround(area.height() * ratio))}},
        ratio};
}

}  // namespace

std::optional<Monitor> MainWindow::monitor_at(Point point) const {
    for (QScreen* screen : QGuiApplication::screens()) {
        const double ratio = screen->devicePixelRatio();
        const QRect geometry = screen->geometry();
        const QRect physical(geometry.topLeft() * ratio, geometry.size() * ratio);
        if (physical.contains(point.x, point.y)) return monitor_of(screen);
    }
    return std::nullopt;
}

std::optional<Monitor> MainWindow::primary_monitor() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return monitor_of(screen);
}

Point MainWindow::cursor_position() const {
    const QPoint position = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(position);
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    return {static_cast<int>(position.x() * ratio), static_cast<int>(position.y() * ratio)};
}

void MainWindow::closeEvent(QCloseEvent* event) {
    RunEvent run_event;
    run_event.kind = RunEvent::Kind::close_requested;
    run_event.window = config_.label;
    if (on_event_) on_event_(run_event);
    if (run_event.prevent_close) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        RunEvent run_event;
        run_event.kind = RunEvent::Kind::focus_changed;
        run_event.window = config_.label;
        run_event.focused = isActiveWindow();
        if (on_event_) on_event_(run_event);
    }
    QWebEngineView::changeEvent(event);
}

void MainWindow::watch_focus_proxy() {
    // The view's input goes to its focus proxy, the engine's rendering widget, which the engine replaces when its
    // renderer starts again. Only that widget's events are filtered, and it is only compared and handed to Qt here:
    // the engine's objects are not ours to call into.
    QWidget* proxy = focusProxy();
    if (proxy == watched_proxy_.data()) return;
    watched_proxy_ = proxy;
    if (proxy) proxy->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched_proxy_.isNull() || watched != watched_proxy_.data()) return QWebEngineView::eventFilter(watched, event);
    switch (event->type()) {
        // Nothing can be dropped on the page.
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            return true;
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            // The zoom keys do not zoom the page.
            if (!config_.zoom_hotkeys_enabled && is_zoom_key(static_cast<QKeyEvent*>(event))) return true;
            break;
        case QEvent::Wheel:
            // Nor does Ctrl+wheel.
            if (!config_.zoom_hotkeys_enabled &&
                (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
                return true;
            }
            break;
        default:
            break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

}  // namespace zantrove::framework
