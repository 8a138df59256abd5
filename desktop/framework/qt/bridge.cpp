/*
 * Answers the calls a page makes and passes it the events it listens to. invoke checks the page's
 * origin, then the arguments, and sends the call either to run_builtin, if the permissions allow
 * it, or to the application's handler. Each path answers through a Responder, which completes the
 * returned future on the main thread. The listen and unlisten operations keep the listener table
 * that emit_event consults.
 */
#include "desktop/framework/qt/bridge.hpp"

#include <memory>

#include <QApplication>
#include <QPromise>
#include <QUrl>

#include "desktop/framework/qt/web_page.hpp"

namespace zantrove::framework {

// The application and the permissions are held by reference and must outlive the bridge. Clearing
// the listeners does not reset next_listener_, so an id from an earlier document is not given out
// again.
Bridge::Bridge(App& app, std::string window_label, QWebEnginePage* page, const PagePermissions& permissions,
               InvokeHandler handler, QObject* parent)
    : QObject(parent),
      app_(app),
      window_label_(std::move(window_label)),
      page_(page),
      permissions_(permissions),
      handler_(std::move(handler)) {
    // A new document starts without listeners.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { listeners_.clear(); });
}

bool Bridge::from_own_origin() const {
    return page_ && WebPage::is_own_origin(page_->url());
}

QFuture<QString> Bridge::invoke(const QString& name, const QString& json_args) {
    // Shared, because the responder and the queued completion may still need the promise after
    // invoke has returned.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    Responder responder([promise](bool rejected, std::string json_text) {
        // The text is pasted in unquoted, so it must be valid JSON already: "null" becomes
        // {"ok":null}.
        QString envelope = QString::fromStdString((rejected ? "{\"err\":" : "{\"ok\":") + json_text + "}");
        // The answer may come from any thread; the promise is completed on the main thread.
        QMetaObject::invokeMethod(
            qApp,
            [promise, envelope = std::move(envelope)] {
                promise->addResult(envelope);
                promise->finish();
            },
            Qt::QueuedConnection);
    });

    const std::string command = name.toStdString();
    // Checked on each call, since the page's address can change during the bridge's life; a page
    // already deleted counts as foreign.
    if (!from_own_origin()) {
        responder.reject_text("Command " + command + " not allowed from this origin");
        return future;
    }
    // With exceptions turned off, malformed text gives a discarded value. "[1]" parses but is
    // refused too, as it is no object.
    nlohmann::json args = nlohmann::json::parse(json_args.toStdString(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        responder.reject_text("invalid args for command " + command + ": the arguments must be a JSON object");
        return future;
    }
    if (PagePermissions::is_builtin_operation(command)) {
        if (!permissions_.allows(command, window_label_, true)) {
            responder.reject_text(PagePermissions::refusal_text(command));
        } else {
            run_builtin(command, args, responder);
        }
        return future;
    }
    // The call carries the responder, so a handler may return true now and answer later. False, or
    // no handler at all, means the command is unknown.
    Invocation call{command, std::move(args), json_args.toStdString(), window_label_, responder};
    bool handled = false;
    try {
        handled = handler_ && handler_(app_, call);
    } catch (const std::exception& error) {
        responder.reject_text("Command " + command + " failed: " + error.what());
        return future;
    }
    if (!handled) responder.reject_text(command_not_found_text(command));
    return future;
}

void Bridge::run_builtin(const std::string& name, const nlohmann::json& args, const Responder& responder) {
    if (name == "plugin:event|listen") {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string()) {
            responder.reject_text("invalid args `event` for command `listen`: the event name must be a string");
            return;
        }
        const long long id = next_listener_++;
        listeners_[id] = event->get<std::string>();
        responder.resolve(id);
        return;
    }
    if (name == "plugin:event|unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_integer()) {
            responder.reject_text("invalid args `eventId` for command `unlisten`: the listener id must be an integer");
            return;
        }
        // Erasing an id that is not in the table does nothing, and the call still succeeds.
        listeners_.erase(id->get<long long>());
        responder.resolve(nullptr);
        return;
    }
    if (name == "plugin:event|emit") {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string()) {
            responder.reject_text("invalid args `event` for command `emit`: the event name must be a string");
            return;
        }
        auto payload = args.find("payload");
        // A missing payload is sent as null. The event goes to every window that listens, the
        // sender's included.
        app_.emit(event->get<std::string>(),
                  payload == args.end() ? nlohmann::ordered_json() : nlohmann::ordered_json(*payload));
        responder.resolve(nullptr);
        return;
    }
    // Reached by an operation that is permitted but has no branch above.
    responder.reject_text(command_not_found_text(name));
}

void Bridge::emit_event(const std::string& event_name, const std::string& payload_json) {
    for (const auto& [id, name] : listeners_) {
        if (name == event_name) {
            // One signal serves the whole page, as it carries no listener id: with listeners 1 and
            // 2 both on "saved", it is emitted once.
            Q_EMIT event(QString::fromStdString(event_name), QString::fromStdString(payload_json));
            return;
        }
    }
}

}  // namespace zantrove::framework
