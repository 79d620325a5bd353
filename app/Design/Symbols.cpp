/*
 * Turns a symbol name into an icon of the current icon theme in two steps: a fixed table gives the
 * candidate icon names, and the theme is then asked for them in turn until it has one. The table
 * is built at the first lookup and not changed afterwards. The other state is Qt's own
 * process-wide icon settings (search paths, fallback theme, theme name), which `install` fills in
 * and `icon` relies on. So `install` has to run before the first icon is asked for, while
 * `iconNames` reads the table alone and answers the same at any time. No icon is kept here: a
 * repeated request asks the theme again.
 */
#include "Design/Symbols.h"

#include <QHash>
#include <QStandardPaths>

namespace kestrove::Symbols {

namespace {

// As a static inside a function, the hash comes into being at the first call, whatever the order
// in which the program's global objects are set up; the language makes other threads wait while
// one builds it. Keys are matched whole, so the parts between the dots mean nothing to the lookup:
// `trash` has a row, `trash.fill` has none and is not led back to `trash`. A new variant of a
// symbol therefore needs a row of its own, as `folder` and `folder.fill` have, even when both name
// the same icon.
const QHash<QString, QStringList>& table() {
    // A row is a symbol and its icon names in the order they are tried. The order inside a row
    // matters, because the first name the theme has wins: the two `iphone.and.arrow` rows hold the
    // same two names reversed, so they differ only under a theme that has both `phone` and
    // `smartphone`. The order of the rows does not matter to a lookup, but a key should appear
    // once: when a QHash is built from a list, a later row with the same key silently replaces the
    // earlier one. A row needs at least one name, since an empty list reads as an unknown symbol.
    static const QHash<QString, QStringList> names = {
        {QStringLiteral("folder"), {QStringLiteral("folder")}},
        {QStringLiteral("folder.fill"), {QStringLiteral("folder")}},
        {QStringLiteral("folder.badge.plus"), {QStringLiteral("folder-new")}},
        {QStringLiteral("doc"), {QStringLiteral("text-x-generic")}},
        {QStringLiteral("doc.fill"), {QStringLiteral("text-x-generic")}},
        {QStringLiteral("doc.badge.plus"), {QStringLiteral("document-new")}},
        {QStringLiteral("doc.text.fill"), {QStringLiteral("text-x-generic")}},
        {QStringLiteral("star.fill"), {QStringLiteral("starred-symbolic"), QStringLiteral("emblem-favorite")}},
        {QStringLiteral("heart.fill"), {QStringLiteral("emblem-favorite")}},
        {QStringLiteral("bookmark.fill"), {QStringLiteral("bookmarks")}},
        {QStringLiteral("flag.fill"), {QStringLiteral("flag")}},
        {QStringLiteral("bolt.fill"), {QStringLiteral("battery-charging"), QStringLiteral("flash")}},
        {QStringLiteral("flame.fill"), {QStringLiteral("hotspot"), QStringLiteral("flame")}},
        {QStringLiteral("leaf.fill"), {QStringLiteral("plasmavault"), QStringLiteral("leaf")}},
        {QStringLiteral("house.fill"), {QStringLiteral("go-home"), QStringLiteral("user-home")}},
        // The sidebar's rows.
        {QStringLiteral("menubar.dock.rectangle"), {QStringLiteral("user-desktop")}},
        {QStringLiteral("arrow.down.circle.fill"), {QStringLiteral("folder-download"), QStringLiteral("download")}},
        {QStringLiteral("internaldrive.fill"), {QStringLiteral("drive-harddisk")}},
        {QStringLiteral("externaldrive.fill"), {QStringLiteral("drive-removable-media")}},
        {QStringLiteral("externaldrive.badge.xmark"), {QStringLiteral("drive-removable-media")}},
        {QStringLiteral("eject.fill"), {QStringLiteral("media-eject")}},
        {QStringLiteral("sparkle.magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("text.magnifyingglass"), {QStringLiteral("search"), QStringLiteral("edit-find")}},
        {QStringLiteral("plus.magnifyingglass"), {QStringLiteral("zoom-in")}},
        {QStringLiteral("server.rack"), {QStringLiteral("network-server")}},
        {QStringLiteral("square.stack.3d.up.fill"), {QStringLiteral("view-group")}},
        {QStringLiteral("rectangle.3.group.fill"), {QStringLiteral("view-grid")}},
        {QStringLiteral("plus.rectangle.on.rectangle"), {QStringLiteral("window-new"), QStringLiteral("list-add")}},
        {QStringLiteral("icloud.fill"), {QStringLiteral("folder-cloud"), QStringLiteral("cloud")}},
        {QStringLiteral("cloud.fill"), {QStringLiteral("folder-cloud"), QStringLiteral("cloud")}},
        {QStringLiteral("iphone"), {QStringLiteral("smartphone"), QStringLiteral("phone")}},
        {QStringLiteral("briefcase.fill"), {QStringLiteral("folder-documents")}},
        {QStringLiteral("graduationcap.fill"), {QStringLiteral("applications-education")}},
        {QStringLiteral("book.fill"), {QStringLiteral("accessories-dictionary"), QStringLiteral("documentation")}},
        {QStringLiteral("tray.full.fill"), {QStringLiteral("mail-folder-inbox")}},
        {QStringLiteral("archivebox.fill"), {QStringLiteral("package-x-generic")}},
        {QStringLiteral("creditcard.fill"), {QStringLiteral("wallet-open"), QStringLiteral("creditcard")}},
        {QStringLiteral("camera.fill"), {QStringLiteral("camera-photo")}},
        {QStringLiteral("photo.fill"), {QStringLiteral("image-x-generic")}},
        {QStringLiteral("photo"), {QStringLiteral("image-x-generic")}},
        {QStringLiteral("film.fill"), {QStringLiteral("video-x-generic")}},
        {QStringLiteral("music.note"), {QStringLiteral("audio-x-generic")}},
        {QStringLiteral("paintbrush.fill"), {QStringLiteral("draw-brush")}},
        {QStringLiteral("gamecontroller.fill"), {QStringLiteral("input-gaming")}},
        {QStringLiteral("airplane"),
         {QStringLiteral("flightmode-on"), QStringLiteral("airplane-mode"), QStringLiteral("network-flightmode-on"),
          QStringLiteral("airplane-mode-symbolic")}},
        {QStringLiteral("globe"), {QStringLiteral("globe"), QStringLiteral("applications-internet")}},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), {QStringLiteral("text-x-script")}},
        // One-colour prompts first: a tinted app icon is a solid square.
        {QStringLiteral("terminal.fill"),
         {QStringLiteral("utilities-terminal-symbolic"), QStringLiteral("dialog-scripts"),
          QStringLiteral("utilities-terminal")}},
        {QStringLiteral("terminal"),
         {QStringLiteral("utilities-terminal-symbolic"), QStringLiteral("dialog-scripts"),
          QStringLiteral("utilities-terminal")}},
        {QStringLiteral("hammer.fill"), {QStringLiteral("tools")}},
        {QStringLiteral("wrench.and.screwdriver.fill"), {QStringLiteral("configure"), QStringLiteral("tools")}},
        {QStringLiteral("shippingbox.fill"), {QStringLiteral("package-x-generic")}},
        {QStringLiteral("shippingbox"),
         {QStringLiteral("package-x-generic-symbolic"), QStringLiteral("package"),
          QStringLiteral("package-x-generic")}},
        {QStringLiteral("lock.fill"), {QStringLiteral("lock")}},
        {QStringLiteral("lock.doc"), {QStringLiteral("document-encrypt"), QStringLiteral("object-locked")}},
        {QStringLiteral("gauge.with.dots.needle.67percent"), {QStringLiteral("speedometer"), QStringLiteral("dialog-warning")}},
        {QStringLiteral("person.2.fill"), {QStringLiteral("system-users")}},
        {QStringLiteral("lightbulb.fill"), {QStringLiteral("help-hint"), QStringLiteral("lightbulb")}},
        {QStringLiteral("chevron.left"), {QStringLiteral("go-previous")}},
        {QStringLiteral("chevron.right"), {QStringLiteral("go-next")}},
        {QStringLiteral("arrow.up"), {QStringLiteral("go-up")}},
        {QStringLiteral("magnifyingglass"), {QStringLiteral("edit-find"), QStringLiteral("search")}},
        {QStringLiteral("trash"), {QStringLiteral("user-trash")}},
        {QStringLiteral("gearshape"), {QStringLiteral("settings-configure")}},
        {QStringLiteral("info"), {QStringLiteral("dialog-information")}},
        {QStringLiteral("info.circle.fill"), {QStringLiteral("dialog-information")}},
        {QStringLiteral("exclamationmark"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("exclamationmark.triangle.fill"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("square.and.pencil"), {QStringLiteral("document-edit")}},
        {QStringLiteral("sidebar.right"), {QStringLiteral("view-right-new"), QStringLiteral("sidebar-show")}},
        {QStringLiteral("list.bullet"), {QStringLiteral("view-list-details")}},
        {QStringLiteral("square.grid.2x2"), {QStringLiteral("view-list-icons")}},
        {QStringLiteral("rectangle.split.3x1"), {QStringLiteral("view-split-left-right")}},
        {QStringLiteral("photo.on.rectangle"), {QStringLiteral("view-preview")}},
        {QStringLiteral("square.grid.3x3.fill"), {QStringLiteral("view-grid")}},
        {QStringLiteral("chart.pie"), {QStringLiteral("office-chart-area-percentage")}},
        {QStringLiteral("sparkles"), {QStringLiteral("tools-wizard")}},
        {QStringLiteral("checkmark"), {QStringLiteral("checkmark"), QStringLiteral("dialog-ok-apply")}},
        // A one-colour check first: the pages tint it, and a tinted emblem is a solid square.
        {QStringLiteral("checkmark.circle.fill"),
         {QStringLiteral("object-select-symbolic"), QStringLiteral("emblem-success"), QStringLiteral("dialog-ok")}},
        // The pane header, its chips and the selection dock.
        {QStringLiteral("plus"), {QStringLiteral("list-add")}},
        {QStringLiteral("rectangle.3.group"), {QStringLiteral("view-grid")}},
        {QStringLiteral("rectangle.on.rectangle"), {QStringLiteral("view-preview")}},
        {QStringLiteral("square.grid.3x1.below.line.grid.1x2"), {QStringLiteral("office-chart-area-percentage")}},
        {QStringLiteral("chevron.down"), {QStringLiteral("arrow-down"), QStringLiteral("go-down")}},
        {QStringLiteral("chevron.up"), {QStringLiteral("arrow-up"), QStringLiteral("go-up")}},
        {QStringLiteral("chevron.compact.right"), {QStringLiteral("arrow-right"), QStringLiteral("go-next")}},
        {QStringLiteral("eye"), {QStringLiteral("view-visible"), QStringLiteral("view-preview")}},
        {QStringLiteral("info.circle"), {QStringLiteral("help-about"), QStringLiteral("dialog-information")}},
        {QStringLiteral("plus.square.on.square"), {QStringLiteral("edit-duplicate"), QStringLiteral("edit-copy")}},
        {QStringLiteral("note.text"), {QStringLiteral("view-pim-notes"), QStringLiteral("knotes")}},
        {QStringLiteral("xmark"), {QStringLiteral("window-close"), QStringLiteral("edit-clear")}},
        {QStringLiteral("arrow.up.forward.app"), {QStringLiteral("document-open")}},
        {QStringLiteral("pencil"), {QStringLiteral("edit-rename"), QStringLiteral("document-edit")}},
        {QStringLiteral("rectangle.righthalf.inset.filled.arrow.right"), {QStringLiteral("go-next-view")}},
        {QStringLiteral("tray.and.arrow.down"), {QStringLiteral("archive-insert")}},
        {QStringLiteral("square.stack.3d.up"), {QStringLiteral("view-group")}},
        // Folder art and the size map's kind symbols.
        {QStringLiteral("film"), {QStringLiteral("video-x-generic")}},
        {QStringLiteral("waveform"), {QStringLiteral("audio-x-generic")}},
        {QStringLiteral("doc.text"), {QStringLiteral("text-x-generic")}},
        {QStringLiteral("archivebox"), {QStringLiteral("package-x-generic")}},
        {QStringLiteral("app.badge"), {QStringLiteral("application-x-executable")}},
        {QStringLiteral("app.fill"), {QStringLiteral("application-x-executable")}},
        // The empty-state view of a pane.
        {QStringLiteral("tray"), {QStringLiteral("mail-folder-inbox"), QStringLiteral("folder-open")}},
        {QStringLiteral("lock.shield"), {QStringLiteral("security-high"), QStringLiteral("object-locked")}},
        {QStringLiteral("exclamationmark.triangle"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("exclamationmark.icloud"), {QStringLiteral("network-error"), QStringLiteral("dialog-warning")}},
        {QStringLiteral("line.3.horizontal.decrease.circle"), {QStringLiteral("view-filter")}},
        // The start page and its catalogue of tools.
        {QStringLiteral("character.cursor.ibeam"), {QStringLiteral("edit-rename")}},
        {QStringLiteral("arrow.triangle.branch"), {QStringLiteral("vcs-branch")}},
        {QStringLiteral("text.bubble"), {QStringLiteral("dialog-messages")}},
        {QStringLiteral("wand.and.stars"), {QStringLiteral("tools-wizard")}},
        {QStringLiteral("gearshape.2"), {QStringLiteral("configure"), QStringLiteral("preferences-system")}},
        {QStringLiteral("calendar.badge.clock"), {QStringLiteral("view-calendar-day")}},
        {QStringLiteral("brain"), {QStringLiteral("help-hint")}},
        {QStringLiteral("clock.arrow.circlepath"),
         {QStringLiteral("view-history"), QStringLiteral("document-open-recent")}},
        {QStringLiteral("doc.text.magnifyingglass"),
         {QStringLiteral("document-preview"), QStringLiteral("edit-find")}},
        {QStringLiteral("doc.on.doc"), {QStringLiteral("edit-copy")}},
        {QStringLiteral("photo.stack"), {QStringLiteral("image-x-generic")}},
        {QStringLiteral("chart.line.uptrend.xyaxis"), {QStringLiteral("office-chart-line-stacked")}},
        {QStringLiteral("tray.full"), {QStringLiteral("mail-folder-inbox")}},
        {QStringLiteral("calendar.badge.minus"), {QStringLiteral("view-calendar-tasks")}},
        {QStringLiteral("arrow.left.arrow.right.square"),
         {QStringLiteral("kompare"), QStringLiteral("view-split-left-right")}},
        {QStringLiteral("list.bullet.rectangle"), {QStringLiteral("view-list-text")}},
        {QStringLiteral("link"), {QStringLiteral("link"), QStringLiteral("insert-link")}},
        {QStringLiteral("iphone.and.arrow.forward"), {QStringLiteral("smartphone"), QStringLiteral("phone")}},
        {QStringLiteral("iphone.and.arrow.right.inward"),
         {QStringLiteral("phone"), QStringLiteral("smartphone")}},
        {QStringLiteral("tag.fill"), {QStringLiteral("tag")}},
        {QStringLiteral("square.grid.3x3.topleft.filled"), {QStringLiteral("view-grid")}},
        // The organise page.
        {QStringLiteral("folder.badge.gearshape"), {QStringLiteral("folder-build")}},
        {QStringLiteral("folder.fill.badge.gearshape"), {QStringLiteral("folder-build")}},
        {QStringLiteral("hand.raised"), {QStringLiteral("hand")}},
        {QStringLiteral("lock"), {QStringLiteral("lock"), QStringLiteral("object-locked")}},
        {QStringLiteral("calendar"), {QStringLiteral("view-calendar")}},
        {QStringLiteral("doc.zipper"), {QStringLiteral("application-x-archive")}},
        {QStringLiteral("checkmark.circle"), {QStringLiteral("dialog-ok")}},
        {QStringLiteral("exclamationmark.circle"), {QStringLiteral("dialog-information")}},
        {QStringLiteral("arrow.uturn.backward"), {QStringLiteral("edit-undo")}},
        {QStringLiteral("arrow.uturn.backward.circle"), {QStringLiteral("edit-undo")}},
        {QStringLiteral("arrow.right.circle"), {QStringLiteral("go-next")}},
        // The Library's cards, sort menu and screenshots tab.
        {QStringLiteral("icloud.and.arrow.down"), {QStringLiteral("cloud-download"), QStringLiteral("folder-cloud")}},
        {QStringLiteral("arrow.up.arrow.down"), {QStringLiteral("view-sort"), QStringLiteral("view-sort-ascending")}},
        {QStringLiteral("camera.viewfinder"), {QStringLiteral("spectacle"), QStringLiteral("camera-photo")}},
        // The Library's scan controls and search box.
        {QStringLiteral("arrow.clockwise"), {QStringLiteral("view-refresh")}},
        {QStringLiteral("stop.fill"), {QStringLiteral("media-playback-stop")}},
        {QStringLiteral("xmark.circle.fill"), {QStringLiteral("edit-clear-locationbar-rtl"), QStringLiteral("edit-clear")}},
        {QStringLiteral("bookmark"), {QStringLiteral("bookmark-new"), QStringLiteral("bookmarks")}},
        // The Get Link and phone pages.
        {QStringLiteral("minus.circle"), {QStringLiteral("list-remove")}},
        {QStringLiteral("link.badge.plus"), {QStringLiteral("insert-link"), QStringLiteral("link")}},
        {QStringLiteral("stop.circle.fill"), {QStringLiteral("media-playback-stop")}},
        {QStringLiteral("externaldrive.connected.to.line.below"),
         {QStringLiteral("network-server"), QStringLiteral("drive-harddisk")}},
        // The rename and Move by Rule pages, and the photo dates page's shift.
        {QStringLiteral("arrow.right"), {QStringLiteral("arrow-right"), QStringLiteral("go-next")}},
        {QStringLiteral("arrow.triangle.turn.up.right.diamond"), {QStringLiteral("go-jump")}},
        {QStringLiteral("clock.arrow.2.circlepath"), {QStringLiteral("chronometer"), QStringLiteral("clock")}},
        // The gallery's actions and the PDF pages' turns.
        {QStringLiteral("rotate.left"), {QStringLiteral("object-rotate-left")}},
        {QStringLiteral("rotate.right"), {QStringLiteral("object-rotate-right")}},
        {QStringLiteral("doc.richtext"), {QStringLiteral("application-pdf"), QStringLiteral("document-new")}},
        {QStringLiteral("pencil.tip.crop.circle"), {QStringLiteral("document-edit-sign"), QStringLiteral("draw-freehand")}},
        {QStringLiteral("arrow.left"), {QStringLiteral("arrow-left"), QStringLiteral("go-previous")}},
        {QStringLiteral("arrow.down"), {QStringLiteral("arrow-down"), QStringLiteral("go-down")}},
        // Play and pause (the progress panel, films, project commands).
        {QStringLiteral("play.fill"), {QStringLiteral("media-playback-start")}},
        {QStringLiteral("play.circle"), {QStringLiteral("media-playback-start")}},
        {QStringLiteral("pause.fill"), {QStringLiteral("media-playback-pause")}},
        {QStringLiteral("pause.circle"), {QStringLiteral("media-playback-pause")}},
        // The settings page, the command palette, the scene picker and the tour.
        {QStringLiteral("slider.horizontal.3"), {QStringLiteral("settings-configure"), QStringLiteral("configure")}},
        {QStringLiteral("paintpalette"), {QStringLiteral("color-management"), QStringLiteral("preferences-desktop-color")}},
        {QStringLiteral("contextualmenu.and.cursorarrow"), {QStringLiteral("application-menu"), QStringLiteral("input-mouse")}},
        {QStringLiteral("command"), {QStringLiteral("system-run"), QStringLiteral("run-build")}},
        {QStringLiteral("rectangle.split.2x1"), {QStringLiteral("view-split-left-right")}},
        {QStringLiteral("rectangle.split.2x2"), {QStringLiteral("view-grid")}},
        {QStringLiteral("dock.rectangle"), {QStringLiteral("transform-move-horizontal"), QStringLiteral("view-split-top-bottom")}},
        {QStringLiteral("checkmark.seal"), {QStringLiteral("checkmark"), QStringLiteral("dialog-ok-apply")}},
        // The list's sort arrows and size bars, pane tools, pages and alerts.
        {QStringLiteral("arrow.down.circle"), {QStringLiteral("go-down")}},
        {QStringLiteral("arrow.up.circle"), {QStringLiteral("go-up")}},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), {QStringLiteral("zoom-out"), QStringLiteral("view-restore")}},
        {QStringLiteral("arrow.left.arrow.right"), {QStringLiteral("kompare"), QStringLiteral("view-split-left-right")}},
        {QStringLiteral("arrow.triangle.swap"), {QStringLiteral("exchange-positions")}},
        {QStringLiteral("bell.slash"), {QStringLiteral("notifications-disabled")}},
        {QStringLiteral("bolt"), {QStringLiteral("quickopen"), QStringLiteral("flash")}},
        {QStringLiteral("book.pages"), {QStringLiteral("documentation"), QStringLiteral("accessories-dictionary")}},
        {QStringLiteral("checkmark.square.fill"), {QStringLiteral("checkbox"), QStringLiteral("dialog-ok-apply")}},
        {QStringLiteral("minus.square.fill"), {QStringLiteral("list-remove")}},
        {QStringLiteral("circle"), {QStringLiteral("draw-circle")}},
        {QStringLiteral("clock.badge.xmark"), {QStringLiteral("chronometer-reset")}},
        {QStringLiteral("ellipsis.circle"), {QStringLiteral("overflow-menu"), QStringLiteral("application-menu")}},
        {QStringLiteral("externaldrive"), {QStringLiteral("drive-removable-media")}},
        {QStringLiteral("hammer"), {QStringLiteral("run-build"), QStringLiteral("tools")}},
        {QStringLiteral("list.bullet.clipboard"), {QStringLiteral("view-list-text"), QStringLiteral("edit-paste")}},
        {QStringLiteral("pencil.and.list.clipboard"), {QStringLiteral("view-pim-tasks")}},
        {QStringLiteral("network"), {QStringLiteral("network-wired"), QStringLiteral("network-connect")}},
        {QStringLiteral("pin"), {QStringLiteral("pin"), QStringLiteral("window-pin")}},
        {QStringLiteral("progress.indicator"), {QStringLiteral("process-working")}},
        {QStringLiteral("questionmark.folder"), {QStringLiteral("dialog-question"), QStringLiteral("folder")}},
        {QStringLiteral("scissors"), {QStringLiteral("edit-cut")}},
        {QStringLiteral("square.and.arrow.down"), {QStringLiteral("document-import"), QStringLiteral("download")}},
        {QStringLiteral("square.and.arrow.up"), {QStringLiteral("document-export"), QStringLiteral("document-share")}},
        {QStringLiteral("tablecells"), {QStringLiteral("table"), QStringLiteral("insert-table")}},
        {QStringLiteral("xmark.octagon.fill"), {QStringLiteral("dialog-error")}},
    };
    // The reference spares a copy of the hash handle at each lookup and stays valid until static
    // objects are destroyed at exit. As the hash is const, nothing writes to it once it is built,
    // so lookups on several threads need no lock.
    return names;
}

} // namespace

// Changes settings shared by the whole process, so it affects theme lookups made anywhere in the
// program, not just those made through `icon`. It starts from the paths Qt already has because
// `setThemeSearchPaths` replaces the list instead of adding to it: starting from an empty list
// would lose them, such as the `:/icons` resource folder that Qt includes by default. A second
// call adds no path twice, as the folders from the first call are then found in the list.
void install() {
    // Some platforms (offscreen, a bare window manager) search no icon folders.
    QStringList paths = QIcon::themeSearchPaths();
    // On a freedesktop system the user's own data folder comes first in this list and the system's
    // folders follow. Appending keeps that order, and keeps the paths Qt already had in front of
    // them all, so what was found before is still found in the same place and the added folders
    // only fill gaps.
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        // For example, `/usr/share` becomes `/usr/share/icons`, where freedesktop themes lie, each
        // in a subfolder of its own. The folder is not tested for existence; a missing one just
        // adds nothing to a search. The check for a known path compares text, so the same folder
        // spelled another way, say with a slash at its end, is appended as well and costs one more
        // place to look.
        const QString icons = data + QStringLiteral("/icons");
        if (!paths.contains(icons)) paths.append(icons);
    }
    // Until this call the loop has changed only a local copy, and Qt still searches the old paths.
    // The paths go in before the theme names below, so that when Breeze is named, the folders that
    // may hold it are already being searched.
    QIcon::setThemeSearchPaths(paths);
    // Set whatever theme the desktop uses, since Qt turns to the fallback for a name that the
    // current theme lacks. A desktop's own theme thus stays current and Breeze only fills its
    // gaps. An empty name or `hicolor`, the base theme that other freedesktop themes fall back on
    // and that holds few general icons, gives way to Breeze altogether in the next step. Neither
    // setting brings any icons with it: they have an effect only when a theme folder named
    // `breeze` lies in one of the search paths.
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    // Without a desktop (offscreen, a bare window manager) Qt picks no theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor") QIcon::setThemeName(QStringLiteral("breeze"));
}

// Answers from the table without asking which of the names the theme has, so the result is the
// same on every desktop and does not depend on `install`. Matching is case-sensitive: `trash`
// gives the single name `user-trash`, while `Trash` gives an empty list. The caller gets all the
// candidates, not the one that would be drawn; `icon` makes that choice.
QStringList iconNames(const QString& symbol) {
    // For a missing key `value` returns a default-made list and inserts nothing, which is how an
    // unknown symbol becomes an empty list without a test here. Qt's lists share their data until
    // one of them is changed, so returning by value costs little, and a caller who edits the
    // result leaves the table as it was.
    return table().value(symbol);
}

// An unknown symbol and a known one whose names the theme lacks end alike, in a null icon, so a
// caller that needs to tell them apart must ask `iconNames`. The tile drawing in Theme.cpp tests
// for null and then leaves its coloured tile without a glyph. It also paints the glyph white with
// SourceIn, which keeps nothing of an icon but its opacity; a row used for tiles should therefore
// begin with names whose outline alone can be read. A change of theme shows at the next call, but
// a pixmap made earlier keeps the old drawing.
QIcon icon(const QString& symbol) {
    // Asking `hasThemeIcon` first is what lets the loop move on to the next name; returning the
    // result of `fromTheme` at once would end the search at the first name, found or not. Take
    // `star.fill` under a theme with `emblem-favorite` but no `starred-symbolic`: the first name
    // is skipped and the second is returned. Icons that the theme gets from its fallback count
    // too, so an earlier name found only in Breeze wins over a later one that the desktop's theme
    // draws itself. The list is a temporary that the range-for keeps alive until the loop ends, as
    // `name` refers into it.
    for (const QString& name : iconNames(symbol))
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    // Reached when the list was empty and the loop never ran, or when the theme had none of the
    // names. `hand.raised`, for instance, has the single name `hand`; without that icon the search
    // ends here, and no similar symbol is tried.
    return {};
}

} // namespace kestrove::Symbols
