#include "desktop/framework/qt/main_window.hpp"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include "desktop/framework/origin.hpp"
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
    qApp->installEventFilter(this);

    // The native window exists from now on, hidden until the shell shows it.
    winId();
    apply_hints();

    const std::string start = std::string(kOrigin) + "/" + config.url;
    load(QUrl(QString::fromStdString(start)));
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
    return QWebEngineView::event(event);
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

std::optional<Rect> MainWindow::work_area_at(Point point) const {
    for (QScreen* screen : QGuiApplication::screens()) {
        const double ratio = screen->devicePixelRatio();
        const QRect geometry = screen->geometry();
        const QRect physical(geometry.topLeft() * ratio, geometry.size() * ratio);
        if (!physical.contains(point.x, point.y)) continue;
        const QRect area = screen->availableGeometry();
        return Rect{{static_cast<int>(area.x() * ratio), static_cast<int>(area.y() * ratio)},
                    {static_cast<int>(area.width() * ratio), static_cast<int>(area.height() * ratio)}};
    }
    return std::nullopt;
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only input events matter here; the filter sees every object's events, even of objects under construction.
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
            break;
        default:
            return QWebEngineView::eventFilter(watched, event);
    }
    auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    if (widget && (widget == this || isAncestorOf(widget))) {
        // Nothing can be dropped on the page.
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                event->ignore();
                return true;
            default:
                break;
        }
        if (config_.zoom_hotkeys_enabled) return QWebEngineView::eventFilter(watched, event);
        // The zoom keys and Ctrl+wheel do not zoom the page.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            is_zoom_key(static_cast<QKeyEvent*>(event))) {
            return true;
        }
        if (event->type() == QEvent::Wheel && (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
            return true;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

}  // namespace zantrove::framework
