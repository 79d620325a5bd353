/*
 * Chooses the symbol and colour of a sidebar row and renders them as its icon. The icon is settled
 * in steps: a tag's dot, then a folder's own icon, then a tile made from the row's style. The
 * style in turn prefers an exact match in the special folder table, then the saved search suffix,
 * then the row's symbol key, with plain folder or drive looks for rows that have no key.
 */
#include "Sidebar/SidebarIcons.h"

#include "Browser/PaneMarks/TagMenu.h"
#include "Design/Theme.h"
#include "Support/FolderStyles.h"
#include "Support/ScriptedRun.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserFolders.h"

#include <QStandardPaths>

namespace kestrove::SidebarIcons {

namespace {

Style make(const char* symbol, const char* color) {
    return {QString::fromLatin1(symbol), QColor(QString::fromLatin1(color))};
}

} // namespace

QList<std::pair<QByteArray, Style>> folderStyles() {
    QList<std::pair<QByteArray, Style>> list;
    const QByteArray home = FileUrl::standardizedPath(FileUrl::path(ScriptedRun::home()));
    auto add = [&](QStandardPaths::StandardLocation location, const char* symbol, const char* color) {
        const QString path = UserFolders::writableLocation(location);
        if (path.isEmpty()) return;
        // An unset XDG folder is the home itself, which keeps its own look.
        const QByteArray standard = FileUrl::standardizedPath(FileName::encode(path));
        // Repeated paths are not filtered out. Since style takes the first match, the order of the
        // calls below decides: if documents and music are the same folder, it gets the documents
        // look.
        if (standard != home) list.append({standard, make(symbol, color)});
    };
    add(QStandardPaths::DesktopLocation, "menubar.dock.rectangle", "#8B5CF6");
    add(QStandardPaths::DocumentsLocation, "doc.text.fill", "#4F46E5");
    add(QStandardPaths::DownloadLocation, "arrow.down.circle.fill", "#10B981");
    add(QStandardPaths::MoviesLocation, "film.fill", "#7C3AED");
    add(QStandardPaths::MusicLocation, "music.note", "#F59E0B");
    add(QStandardPaths::PicturesLocation, "photo.fill", "#EC4899");
    list.append({home, make("house.fill", "#3B82F6")});
    list.append({QByteArrayLiteral("/"), make("internaldrive.fill", "#64748B")});
    return list;
}

Style style(const SidebarPlace& place, const QList<std::pair<QByteArray, Style>>& folders) {
    if (place.url.isLocalFile() && !place.isTag()) {
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(place.url));
        // Only the folder itself matches, not what lies inside it. This comes before the symbol is
        // looked at, so a local row with a key still takes a special folder's look.
        for (const auto& [folder, look] : folders)
            if (folder == path) return look;
        if (path.endsWith(".savedSearch")) return make("sparkle.magnifyingglass", "#F59E0B");
        if (place.symbol.isEmpty()) {
            // The trailing slashes keep the match to whole path components: /media/usb counts as
            // external, /mediabox does not.
            const bool external = place.ejectable || path.startsWith("/media/") ||
                                  path.startsWith("/run/media/") || path.startsWith("/mnt/");
            return external ? make("externaldrive.fill", "#64748B") : make("folder.fill", "#3B82F6");
        }
    } else if (place.symbol.isEmpty()) {
        return make("folder.fill", "#3B82F6");
    }
    // From here on the symbol is not empty, since both branches above return for an empty one.
    const QString& s = place.symbol;
    if (s == u"network") return make("server.rack", "#64748B");
    if (s == u"start") return make("sparkles", "#4F46E5");
    if (s == u"library") return make("square.stack.3d.up.fill", "#EC4899");
    if (s == u"workspace") return make("rectangle.3.group.fill", "#F97316");
    if (s == u"workspace-new") return make("plus.rectangle.on.rectangle", "#94A3B8");
    if (s == u"offline") return make("externaldrive.badge.xmark", "#94A3B8");
    if (s == u"live-search") return make("sparkle.magnifyingglass", "#F59E0B");
    if (s == u"live-search-add") return make("plus.magnifyingglass", "#94A3B8");
    // The prefix is seven characters long and the rest is used as the symbol name itself, so
    // "remote:server.rack" draws "server.rack".
    if (s.startsWith(u"remote:")) return {s.mid(7), QColor(QStringLiteral("#0D9488"))};
    if (s == u"icloud") return make("icloud.fill", "#38BDF8");
    if (s == u"trash") return make("trash", "#64748B");
    // Any key not matched above ends here, so a new kind of row shows a cloud until it gets its
    // own line.
    return make("cloud.fill", "#38BDF8");
}

Style style(const SidebarPlace& place) {
    // Rebuilds the folder table on each call; to style many rows, build it once and pass it to the
    // other overload.
    return style(place, folderStyles());
}

QIcon icon(const SidebarPlace& place) {
    if (place.isTag()) return TagMenu::dot(place.tag->color, 10, true);
    // A row with a symbol key is never asked for a folder icon of its own. For the others that
    // icon wins even over the special folder looks.
    if (place.symbol.isEmpty() && place.url.isLocalFile())
        if (const std::optional<QIcon> own = FolderStyles::icon(place.url)) return *own;
    const Style look = style(place);
    return Theme::tile(look.symbol, look.color, 22);
}

} // namespace kestrove::SidebarIcons
