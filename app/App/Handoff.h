#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace kestrove {

// The browsed folder as a place another computer can open: its path, and
// its path relative to the home folder when it lies inside it. It travels
// as a "kestrove://continue" address (HandoffDevices sends it through KDE
// Connect, which opens it on the other computer); these are the two ends of
// the exchange.
namespace Handoff {

inline const QString activityType = QStringLiteral("app.kestrove.Kestrove.browsing");

struct Place {
    QString path;
    std::optional<QString> fromHome; // "" for the home folder itself
    bool operator==(const Place&) const = default;
};

// None for anything but a file URL.
std::optional<Place> place(const QUrl& url, const QString& home);
// The activity's user information: "path" and, when present, "fromHome".
QVariantMap userInfo(const Place& place);
// The address that carries the place: "kestrove://continue?path=…" with
// "&fromHome=…" for a place in the home folder, the names' bytes escaped.
QUrl address(const Place& place);

// The folder to open for an activity of `type` with this user information:
// the same place under the local home, else the same path, else the nearest
// existing parent of either (never "/" or "/home"), else the local home.
// None when the activity is not ours or carries no text "path".
std::optional<QString> receive(const QString& type, const QVariantMap& info, const QString& home,
                               const std::function<bool(const QString&)>& isFolder);

} // namespace Handoff
} // namespace kestrove
