/*
 * Shows the save and message dialogs with Qt's own classes. Both calls block their caller until
 * the user closes the dialog, and as widgets they belong on the main thread.
 */
#include "desktop/framework/qt/dialogs_qt.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

#include "desktop/framework/window.hpp"

namespace zantrove::framework {

std::optional<std::filesystem::path> QtDialogs::save_file(const Window* owner, const std::string& title,
                                                          const std::string& file_name,
                                                          const std::vector<FileFilter>& filters) {
    // Builds Qt's filter syntax: the name "Images" with "png" and "jpg" becomes "Images (*.png
    // *.jpg)", and several filters are joined with ";;".
    QStringList filter_texts;
    for (const auto& filter : filters) {
        QStringList patterns;
        for (const auto& extension : filter.extensions)
            patterns << "*." + QString::fromStdString(extension);
        filter_texts << QString::fromStdString(filter.name) + " (" + patterns.join(' ') + ")";
    }
    // Our windows are widgets; any other owner is none.
    QWidget* parent = const_cast<QWidget*>(dynamic_cast<const QWidget*>(owner));
    const QString chosen = QFileDialog::getSaveFileName(parent, QString::fromStdString(title),
                                                        QString::fromStdString(file_name), filter_texts.join(";;"));
    // Qt returns an empty string when the user cancels.
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

void QtDialogs::message(const std::string& title, const std::string& text, MessageKind kind) {
    QMessageBox box(kind == MessageKind::error     ? QMessageBox::Critical
                    : kind == MessageKind::warning ? QMessageBox::Warning
                                                   : QMessageBox::Information,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    // Without this Qt guesses the format, and a text containing tags could be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    // Runs a nested event loop, so work posted to the main thread still runs while the box is
    // open.
    box.exec();
}

}  // namespace zantrove::framework
