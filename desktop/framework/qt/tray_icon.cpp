/*
 * Implements the tray icon and its menu on Qt's widgets. Menu entries are QActions that carry
 * their id as object name, and the menu itself is the only record of them, so lookups walk its
 * action list. A chosen item goes from its action through the menu's callback to the handler set
 * on the icon; a click is turned into a button, a cursor position and the icon's rectangle first.
 * Positions and sizes are scaled from Qt's units to physical pixels.
 */
#include "desktop/framework/qt/tray_icon.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "desktop/framework/qt/image_qt.hpp"
#include "desktop/framework/qt/x11_hints.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::framework {

namespace {

QString qstring(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QtMenu::QtMenu(std::function<void(const std::string&)> on_item) : on_item_(std::move(on_item)) {}

QAction* QtMenu::make_item(const std::string& id, const std::string& text, bool enabled) {
    // Ids must be unique because lookups stop at the first match; the check comes before the
    // action is created, so a duplicate leaves the menu as it was.
    if (contains(id)) throw Error("The menu already has an item with the id \"" + id + "\".");
    auto* item = new QAction(qstring(text), &menu_);
    item->setObjectName(qstring(id));
    item->setEnabled(enabled);
    // The id is captured by value, since the caller's string may be gone when the item is chosen.
    QObject::connect(item, &QAction::triggered, &menu_, [this, id] {
        if (on_item_) on_item_(id);
    });
    return item;
}

// Separators are passed over, so an id can only find a real item; the search is linear in the
// menu's length.
QAction* QtMenu::action(const std::string& id) const {
    for (QAction* item : menu_.actions()) {
        if (!item->isSeparator() && item->objectName() == qstring(id)) return item;
    }
    return nullptr;
}

// Gives the action to insert before. With three entries, positions 0 to 2 return that entry, 3
// returns null, which insertAction takes as "at the end", and 4 throws.
QAction* QtMenu::at(std::size_t position) const {
    const auto actions = menu_.actions();
    if (position > static_cast<std::size_t>(actions.size())) {
        throw Error("The menu has no position " + std::to_string(position) + ".");
    }
    return position == static_cast<std::size_t>(actions.size()) ? nullptr : actions[static_cast<qsizetype>(position)];
}

void QtMenu::append_item(const std::string& id, const std::string& text, bool enabled) {
    menu_.addAction(make_item(id, text, enabled));
}

void QtMenu::append_separator() {
    menu_.addSeparator();
}

void QtMenu::insert_item(std::size_t position, const std::string& id, const std::string& text, bool enabled) {
    // The position is checked before the item is made, so a bad one throws without leaving an
    // unused action behind.
    QAction* before = at(position);
    menu_.insertAction(before, make_item(id, text, enabled));
}

void QtMenu::insert_separator(std::size_t position) {
    QAction* before = at(position);
    auto* separator = new QAction(&menu_);
    separator->setSeparator(true);
    menu_.insertAction(before, separator);
}

bool QtMenu::contains(const std::string& id) const {
    return action(id) != nullptr;
}

// An unknown id throws here and in set_enabled, while text() answers it with nothing.
void QtMenu::set_text(const std::string& id, const std::string& text) {
    QAction* item = action(id);
    if (!item) throw Error("The menu has no item with the id \"" + id + "\".");
    item->setText(qstring(text));
}

std::optional<std::string> QtMenu::text(const std::string& id) const {
    QAction* item = action(id);
    if (!item) return std::nullopt;
    return item->text().toStdString();
}

void QtMenu::set_enabled(const std::string& id, bool enabled) {
    QAction* item = action(id);
    if (!item) throw Error("The menu has no item with the id \"" + id + "\".");
    item->setEnabled(enabled);
}

std::size_t QtMenu::size() const {
    return static_cast<std::size_t>(menu_.actions().size());
}

// The menu's callback looks at menu_handler_ when an item is chosen, not now, so the handler may
// be set or replaced later; until then choices are dropped.
QtTrayIcon::QtTrayIcon(std::string id)
    : id_(std::move(id)), menu_([this](const std::string& item) {
          if (menu_handler_) menu_handler_(item);
      }) {
    icon_.setContextMenu(menu_.native());
    QObject::connect(&icon_, &QSystemTrayIcon::activated, menu_.native(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A right click opens the menu by itself; the icon handler hears the other buttons.
                         TrayClick click;
                         // Both activation reasons are reported as the left button, so the handler
                         // cannot tell a single click from a double one.
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                             click.button = MouseButton::left;
                         } else if (reason == QSystemTrayIcon::MiddleClick) {
                             click.button = MouseButton::middle;
                         } else {
                             return;
                         }
                         // Qt gives no position with the signal, so the cursor is read now. A
                         // cursor at 101 on a screen with ratio 1.5 becomes 151, as the cast drops
                         // the fraction; outside every screen the ratio is 1.
                         const QPoint cursor = QCursor::pos();
                         const QScreen* screen = QGuiApplication::screenAt(cursor);
                         const double ratio = screen ? screen->devicePixelRatio() : 1.0;
                         click.position = {static_cast<int>(cursor.x() * ratio), static_cast<int>(cursor.y() * ratio)};
                         click.icon_rect = rect();
                         if (click_handler_) click_handler_(click);
                     });
}

void QtTrayIcon::set_image(const Image& image) {
    icon_.setIcon(icon_of(image));
}

void QtTrayIcon::set_tooltip(const std::string& tooltip) {
    icon_.setToolTip(qstring(tooltip));
}

void QtTrayIcon::set_visible(bool visible) {
    icon_.setVisible(visible);
}

std::optional<Rect> QtTrayIcon::rect() const {
    const QRect geometry = icon_.geometry();
    // An empty geometry means the place is unknown, and the X server is not asked either.
    if (geometry.isEmpty()) return std::nullopt;
    const QScreen* screen = QGuiApplication::screenAt(geometry.center());
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    Rect rect{{static_cast<int>(geometry.x() * ratio), static_cast<int>(geometry.y() * ratio)},
              {static_cast<int>(geometry.width() * ratio), static_cast<int>(geometry.height() * ratio)}};
    // An icon embedded in an XEmbed tray host: Qt knows only its place inside the host, the X server knows where
    // it is on the screen and the size the host gave it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The widget behind a tray icon is a private Qt class, so it can only be recognised by its
        // class name. The search ends at the first visible one.
        if (!widget->inherits("QSystemTrayIconSys") || !widget->isVisible()) continue;
        // Without an answer from the X server the scaled Qt geometry stands.
        if (auto embedded = x11_screen_rect(widget->windowHandle())) rect = *embedded;
        break;
    }
    return rect;
}

}  // namespace zantrove::framework
