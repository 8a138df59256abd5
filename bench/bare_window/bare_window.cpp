// The floor of the desktop's memory and start-up figures: a bare QtWebEngine window from the same Qt, of the
// dashboard's size, showing a static page. scripts/bench starts it under Xvfb beside the real program.
//
//   bench_bare_window
//
// Prints "loaded" on standard output once the page has loaded. Reads commands from standard input, one a line:
// "hide" and "show" hide and show the window (each answered with "hidden" or "shown"); end of input quits.
#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEngineView>

namespace {

constexpr auto kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bare window</title></head>
<body><main><h1>Bare window</h1><p>A static page.</p></main></body></html>)";

void answer(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWebEngineView view;
    view.setFixedSize(400, 640);
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) { answer(ok ? "loaded" : "failed"); });
    view.setHtml(QString::fromUtf8(kPage));
    view.show();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&view, &input] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            QApplication::quit();
        } else if (line == "hide") {
            view.hide();
            answer("hidden");
        } else if (line == "show") {
            view.show();
            answer("shown");
        }
    });
    return QApplication::exec();
}
