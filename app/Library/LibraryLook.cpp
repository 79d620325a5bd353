/*
 * Maps each Library tab to a display name, a symbol name and a colour, and maps files to tabs. A
 * file's card goes through cardTab to a tab, and that tab then goes through the colour functions
 * to a theme category. Nothing is stored here, so the functions can be called in any order.
 */
#include "Library/LibraryLook.h"

#include "Support/Preferences.h"

namespace kestrove::LibraryLook {

namespace {

// Screenshots and downloads are not kinds of file, so they borrow the app and code categories,
// which no other tab uses. Everything shares the fallback with other, so callers must handle it
// first.
Theme::Category category(LibraryTab tab) {
    switch (tab) {
    case LibraryTab::pictures:
        return Theme::Category::image;
    case LibraryTab::videos:
        return Theme::Category::video;
    case LibraryTab::music:
        return Theme::Category::audio;
    case LibraryTab::documents:
        return Theme::Category::document;
    case LibraryTab::archives:
        return Theme::Category::archive;
    case LibraryTab::screenshots:
        return Theme::Category::app;
    case LibraryTab::downloads:
        return Theme::Category::code;
    case LibraryTab::other:
    case LibraryTab::everything:
        break;
    }
    return Theme::Category::other;
}

} // namespace

QString name(LibraryTab tab) {
    switch (tab) {
    case LibraryTab::everything:
        return L("Everything");
    case LibraryTab::pictures:
        return L("Pictures");
    case LibraryTab::videos:
        return L("Videos");
    case LibraryTab::music:
        return L("Music");
    case LibraryTab::documents:
        return L("Documents");
    case LibraryTab::archives:
        return L("Archives");
    case LibraryTab::other:
        return L("Other");
    case LibraryTab::screenshots:
        return L("Screenshots");
    case LibraryTab::downloads:
        return L("Downloads");
    }
    // Reached only by a value outside the listed tabs, which gets a null string.
    return {};
}

QString symbol(LibraryTab tab) {
    switch (tab) {
    case LibraryTab::everything:
        return QStringLiteral("square.stack.3d.up.fill");
    case LibraryTab::pictures:
        return QStringLiteral("photo.fill");
    case LibraryTab::videos:
        return QStringLiteral("film.fill");
    case LibraryTab::music:
        return QStringLiteral("music.note");
    case LibraryTab::documents:
        return QStringLiteral("doc.text.fill");
    case LibraryTab::archives:
        return QStringLiteral("archivebox.fill");
    case LibraryTab::other:
        return QStringLiteral("doc.fill");
    case LibraryTab::screenshots:
        return QStringLiteral("camera.viewfinder");
    case LibraryTab::downloads:
        return QStringLiteral("arrow.down.circle.fill");
    }
    return {};
}

QColor color(LibraryTab tab, bool dark) {
    // Tested before category(), which would otherwise give this tab the same colour as other.
    if (tab == LibraryTab::everything) return Theme::color(Theme::Role::accent, dark);
    return Theme::color(category(tab), dark);
}

QColor color(LibraryTab tab) {
    if (tab == LibraryTab::everything) return Theme::accent();
    return Theme::color(category(tab));
}

Theme::DynamicColor dynamicColor(LibraryTab tab) {
    // The tab is captured by value because the function may run after this call has returned.
    return Theme::DynamicColor([tab](bool dark) { return color(tab, dark); });
}

LibraryTab tabOf(LibraryKind kind) {
    switch (kind) {
    case LibraryKind::pictures:
        return LibraryTab::pictures;
    case LibraryKind::videos:
        return LibraryTab::videos;
    case LibraryKind::music:
        return LibraryTab::music;
    case LibraryKind::documents:
        return LibraryTab::documents;
    case LibraryKind::archives:
        return LibraryTab::archives;
    case LibraryKind::other:
        break;
    }
    return LibraryTab::other;
}

// The screenshot flag wins over the kind: a picture with isScreenshot set gets the screenshots
// tab, and so the app colour instead of the image one.
LibraryTab cardTab(const LibraryFile& file) {
    return file.isScreenshot ? LibraryTab::screenshots : tabOf(file.kind);
}

} // namespace kestrove::LibraryLook
