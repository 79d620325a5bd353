#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

class FolderViewController;

// Everything that must show a file or folder ends in `reveal`; locations
// from outside (kestrove: URLs, files opened with the application) come in
// through `handleURL` and `openURLs`.
namespace Router {

// Shows a folder, or a file selected in its folder, in the pane or (without
// one) in a new window.
void reveal(const QUrl& url, FolderViewController* pane = nullptr);

// A "kestrove:" command URL, parsed.
struct Command {
    QString name;                  // the host: "open", "reveal", "search", "palette", or empty
    QHash<QString, QString> query; // one value per name (the first one given wins)
    std::optional<QString> path;   // the "path" item, tilde expanded
    bool operator==(const Command&) const = default;
};
// None when the text is no URL.
std::optional<Command> parseCommand(const QString& text, const QString& home);
// Tilde expansion: "~" and "~/…" start from the home folder.
QString expandTilde(const QString& path, const QString& home);

void handleURL(const QString& text);
// Files and folders opened with the application, in order.
void openURLs(const QList<QUrl>& urls);

} // namespace Router
} // namespace kestrove
