#pragma once

#include "Sidebar/SidebarPlace.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <utility>

namespace kestrove {

// The symbol and colour of each kind of sidebar row.
namespace SidebarIcons {

struct Style {
    QString symbol;
    QColor color;
    bool operator==(const Style&) const = default;
};

// Folders with a look of their own, each a standardised path and its style,
// tried in order: the user's desktop, documents, downloads, videos, music and
// pictures folders (as the system reports them), the home folder and "/".
QList<std::pair<QByteArray, Style>> folderStyles();

// The style of a row, given the special folders.
Style style(const SidebarPlace& place, const QList<std::pair<QByteArray, Style>>& folders);
Style style(const SidebarPlace& place);

// The row's 22-point icon: a tag's dot, a styled folder's own tile, else
// the symbol tile of its style.
QIcon icon(const SidebarPlace& place);

} // namespace SidebarIcons
} // namespace kestrove
