/*
 * Declares the Qt versions of the tray menu and the tray icon. The icon owns its menu and hands
 * the native QMenu to Qt for display; choices in the menu come back through a callback to the
 * handler the icon holds.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QMenu>
#include <QSystemTrayIcon>

#include "desktop/framework/tray.hpp"

namespace zantrove::framework {

// Signal connections hold a pointer to this object, so it must stay at its address; the QMenu
// member already rules out copying.
class QtMenu : public Menu {
public:
    explicit QtMenu(std::function<void(const std::string&)> on_item);

    void append_item(const std::string& id, const std::string& text, bool enabled) override;
    void append_separator() override;
    void insert_item(std::size_t position, const std::string& id, const std::string& text, bool enabled) override;
    void insert_separator(std::size_t position) override;
    bool contains(const std::string& id) const override;
    void set_text(const std::string& id, const std::string& text) override;
    std::optional<std::string> text(const std::string& id) const override;
    void set_enabled(const std::string& id, bool enabled) override;
    std::size_t size() const override;

    // The menu stays owned by this object; the pointer is valid only as long as it lives.
    QMenu* native() { return &menu_; }

private:
    QAction* make_item(const std::string& id, const std::string& text, bool enabled);
    QAction* action(const std::string& id) const;
    QAction* at(std::size_t position) const;

    QMenu menu_;
    std::function<void(const std::string&)> on_item_;
};

class QtTrayIcon : public TrayIcon {
public:
    explicit QtTrayIcon(std::string id);

    const std::string& id() const override { return id_; }
    void set_image(const Image& image) override;
    void set_tooltip(const std::string& tooltip) override;
    void set_visible(bool visible) override;
    Menu& menu() override { return menu_; }
    std::optional<Rect> rect() const override;
    void on_click(std::function<void(const TrayClick&)> handler) override { click_handler_ = std::move(handler); }
    void on_menu_item(std::function<void(const std::string&)> handler) override { menu_handler_ = std::move(handler); }

private:
    std::string id_;
    std::function<void(const TrayClick&)> click_handler_;
    std::function<void(const std::string&)> menu_handler_;
    // Members are destroyed in reverse order: the icon goes before the menu it points to, and the
    // menu before the handlers its callback reads.
    QtMenu menu_;
    QSystemTrayIcon icon_;
};

}  // namespace zantrove::framework
