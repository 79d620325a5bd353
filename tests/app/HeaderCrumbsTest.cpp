/*
 * Follows a folder's URL from the functions that work out its crumbs to the chips a header draws
 * from them. The chain of folders above is computed first, a long chain is then folded into a few
 * crumbs and an overflow list, and HeaderView turns the result into chips that can be clicked or
 * dropped on. A header that shows a new location gets rid of its old chips through posted events,
 * so the tests process events before they count chips. Folder styles, the remote hooks and the
 * colour scheme are shared beyond a single header, and tests that change them put them back.
 */
#include "Design/HeaderCrumbs.h"
#include "App/MenuWalk.h"
#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/Symbols.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "ShellWiring.h"
#include "Support/DisplayName.h"
#include "Support/FolderStyles.h"
#include "Support/SpringLoader.h"
#include "platform/FileUrl.h"

#include <QAbstractButton>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Home and volume parents are passed in, so the expected chains don't depend on the machine that
// runs the tests.
const QByteArray home = "/home/ann";
// These are the folders that volumes are mounted in, not the volumes: "/media/ann" in the list
// makes "/media/ann/Disk" a volume's root.
const QList<QByteArray> volumes = {"/mnt", "/media", "/media/ann", "/run/media/ann"};

QStringList paths(const QList<QUrl>& urls) {
    QStringList result;
    for (const QUrl& url : urls)
        result.append(QString::fromUtf8(FileUrl::path(url)));
    return result;
}

QUrl folder(const char* path) {
    return FileUrl::fromPath(path, true);
}

TEST(HeaderCrumbs, TheChainStopsAtTheFirstLandmark) {
    struct Case {
        const char* path;
        QStringList chain;
    };
    // A chain holds the folders above the one shown, outermost first, and never that folder
    // itself. Walking up from "/home/ann/a/b/c" gives b, a and then the home, where it stops. From
    // "/home/ann" the walk starts above the home, so it meets no landmark and runs on to "/". The
    // last row is cleaned to "/usr/lib" before it is split.
    const Case cases[] = {
        {"/", {}},
        {"/home", {"/"}},
        {"/home/ann", {"/", "/home"}},
        {"/home/ann/a/b/c", {"/home/ann", "/home/ann/a", "/home/ann/a/b"}},
        {"/home/ann/a/b/c/d", {"/home/ann", "/home/ann/a", "/home/ann/a/b", "/home/ann/a/b/c"}},
        {"/media/ann/Disk/a/b", {"/media/ann/Disk", "/media/ann/Disk/a"}},
        // A volume's root itself shows the chain down to it.
        {"/media/ann/Disk", {"/", "/media", "/media/ann"}},
        {"/mnt/Backup/x", {"/mnt/Backup"}},
        {"/usr/share/doc/", {"/", "/usr", "/usr/share"}},
        {"/usr/./share/../lib", {"/", "/usr"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths(HeaderCrumbs::chain(folder(c.path), home, volumes)), c.chain) << c.path;
}

TEST(HeaderCrumbs, FiveOrMoreFoldersFoldTheirMiddle) {
    // Four is the longest chain shown whole, so nothing goes to the overflow list.
    const QList<QUrl> four = {folder("/a"), folder("/a/b"), folder("/a/b/c"), folder("/a/b/c/d")};
    EXPECT_EQ(HeaderCrumbs::crumbs(four).size(), 4);
    EXPECT_TRUE(HeaderCrumbs::overflowed(four).isEmpty());

    // The six folders are the home and 1 to 5, as 6 is the folder shown.
    const QList<QUrl> six = HeaderCrumbs::chain(folder("/home/ann/1/2/3/4/5/6"), home, volumes);
    ASSERT_EQ(six.size(), 6);
    const auto crumbs = HeaderCrumbs::crumbs(six);
    ASSERT_EQ(crumbs.size(), 4);
    EXPECT_EQ(crumbs[0], six[0]);
    // An empty crumb marks where the fold is. The first folder and the last two stay visible, so
    // indexes 1 to 3 of the six are left for the overflow list.
    EXPECT_EQ(crumbs[1], std::nullopt);
    EXPECT_EQ(crumbs[2], six[4]);
    EXPECT_EQ(crumbs[3], six[5]);
    EXPECT_EQ(paths(HeaderCrumbs::overflowed(six)),
              (QStringList{"/home/ann/1", "/home/ann/1/2", "/home/ann/1/2/3"}));
}

TEST(HeaderCrumbs, Titles) {
    // Only the home and the root get special titles; "/home", the folder between them, keeps its
    // own name.
    EXPECT_EQ(HeaderCrumbs::title(folder("/home/ann"), home), QStringLiteral("Home"));
    EXPECT_EQ(HeaderCrumbs::title(folder("/"), home), QStringLiteral("Computer"));
    EXPECT_EQ(HeaderCrumbs::title(folder("/home"), home), QStringLiteral("home"));
    // A name that is not valid UTF-8 keeps its bytes in the URL.
    const QUrl odd = FileUrl::fromPath("/tmp/caf\xe9", true);
    // The last link in the chain of "x" is its parent, the odd folder. Comparing bytes shows that
    // walking up didn't replace E9 with a substitute character.
    EXPECT_EQ(FileUrl::path(
                  HeaderCrumbs::chain(FileUrl::appending(odd, QStringLiteral("x")), home, volumes).last()),
              QByteArray("/tmp/caf\xe9"));
}

TEST(HeaderCrumbs, ServerFoldersGoThroughTheRemoteHooks) {
    // Without the server part a server folder shows no crumbs.
    const QUrl ab(QStringLiteral("kestrove-remote:/.kestrove-remote/S/a/b/"));
    EXPECT_TRUE(HeaderCrumbs::chain(ab, home, volumes).isEmpty());

    const QString prefix = QStringLiteral("/.kestrove-remote/S");
    // Server locations under one prefix, the server's root titled "Server".
    struct Remote final : HeaderCrumbs::Remote {
        QString prefix;
        // Returning nullopt says the URL is not a server's. Otherwise the prefix and the closing
        // slash go, so ".../S/a/b/" becomes "/a/b"; the size check keeps the root as "/" instead
        // of an empty string.
        std::optional<QString> path(const QUrl& url) override {
            if (url.scheme() != QLatin1String("kestrove-remote")) return std::nullopt;
            QString path = url.path().mid(prefix.size());
            if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
            return path;
        }
        // The closing slash has to go first, or the last slash found would be the folder's own.
        // "/a/b/" becomes "/a/b", and keeping the text up to its last slash gives "/a/".
        QUrl parent(const QUrl& url) override {
            QString path = url.path().mid(prefix.size());
            if (path.endsWith(QLatin1Char('/'))) path.chop(1);
            path = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
            return QUrl(QStringLiteral("kestrove-remote:") + prefix + path);
        }
        QString title(const QUrl& url) override {
            return url.path().endsWith(QLatin1String("S/")) ? QStringLiteral("Server")
                                                            : url.fileName(QUrl::FullyDecoded);
        }
    } remote;
    remote.prefix = prefix;
    HeaderCrumbs::setRemote(&remote);
    const QList<QUrl> chain = HeaderCrumbs::chain(ab, home, volumes);
    // From "/a/b/" the walk goes to "/a/" and then to the server's root, where it ends; reversed,
    // that is the root followed by a.
    ASSERT_EQ(chain.size(), 2);
    EXPECT_EQ(chain[0].path(), QStringLiteral("/.kestrove-remote/S/"));
    EXPECT_EQ(chain[1].path(), QStringLiteral("/.kestrove-remote/S/a/"));
    EXPECT_EQ(HeaderCrumbs::title(chain[0], home), QStringLiteral("Server"));
    EXPECT_TRUE(
        HeaderCrumbs::chain(QUrl(QStringLiteral("kestrove-remote:/.kestrove-remote/S/")), home, volumes)
            .isEmpty());
    // The hooks are global while remote is a local of this test, so they are cleared before it
    // goes out of scope.
    HeaderCrumbs::setRemote(nullptr);
}

TEST(HeaderCrumbs, TheShellGivesServerFoldersTheirCrumbs) {
    // A server folder's crumbs run from the server's root (its name, "Server"
    // for one not saved) down to the folder above it.
    const test::ShellWiring wiring;
    // A fresh random id belongs to no saved server, which is why the root is titled "Server"
    // below.
    const QUuid server = QUuid::createUuid();
    const QUrl folder = RemoteLocation(server, QStringLiteral("/photos/2024/june")).url(true);
    const QList<QUrl> chain = HeaderCrumbs::chain(folder, home, volumes);
    // The root, "/photos" and "/photos/2024"; june is the folder shown and so is not part of its
    // own chain.
    ASSERT_EQ(chain.size(), 3);
    EXPECT_EQ(RemoteLocation::fromUrl(chain[0])->path(), QStringLiteral("/"));
    EXPECT_EQ(RemoteLocation::fromUrl(chain[2])->path(), QStringLiteral("/photos/2024"));
    EXPECT_EQ(HeaderCrumbs::title(chain[0], home), QStringLiteral("Server"));
    EXPECT_EQ(HeaderCrumbs::title(chain[1], home), QStringLiteral("photos"));
    EXPECT_TRUE(HeaderCrumbs::chain(RemoteLocation(server, QStringLiteral("/")).url(true), home, volumes).isEmpty());
}

// Looks at direct children only, in the order they were added, which the tests take as the order
// from left to right.
QList<CrumbChip*> chipsOf(const HeaderView& header) {
    return header.crumbs()->findChildren<CrumbChip*>(QString(), Qt::FindDirectChildrenOnly);
}

TEST(HeaderCrumbs, ClicksAndTheOverflowMenuNavigate) {
    HeaderView header;
    QList<QUrl> visited;
    header.onNavigate = [&](const QUrl& url) { visited.append(url); };
    header.navBar()->resize(1200, 40);
    header.navBar()->show();
    const QUrl deep = folder("/r/1/2/3/4/5");
    header.showLocation(QStringLiteral("5"), {}, deep, true, false);
    QCoreApplication::processEvents(); // the old chips go
    // Above 5 lie six folders: the root, r, 1, 2, 3 and 4. Folding leaves the root, the overflow
    // mark, 3 and 4, and the folder shown makes the fifth chip. That leaves four gaps, hence four
    // separators.
    const QList<CrumbChip*> chips = chipsOf(header);
    // The folders above, folded in the middle, then the folder shown.
    ASSERT_EQ(chips.size(), 5);
    EXPECT_EQ(chips[0]->title(), DisplayName::shown(QStringLiteral("Computer")));
    EXPECT_EQ(chips[1]->title(), QStringLiteral("…"));
    EXPECT_EQ(chips[2]->title(), DisplayName::shown(QStringLiteral("3")));
    EXPECT_EQ(chips[4]->title(), DisplayName::shown(QStringLiteral("5")));
    EXPECT_EQ(header.crumbs()->findChildren<QLabel*>(QStringLiteral("crumbSeparator")).size(), 4);

    QTest::mouseClick(chips[2], Qt::LeftButton);
    ASSERT_EQ(visited.size(), 1);
    EXPECT_EQ(FileUrl::path(visited[0]), QByteArray("/r/1/2/3"));

    // The same chain the header folded, here with the default home and volumes; its middle is r, 1
    // and 2.
    const QList<QUrl> hidden = HeaderCrumbs::overflowed(HeaderCrumbs::chain(deep));
    // The caller owns the menu that is returned. It is never popped up: its actions are read and
    // triggered directly.
    std::unique_ptr<QMenu> menu(header.makeCrumbMenu(hidden));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles,
              (QStringList{DisplayName::shown(QStringLiteral("r")), DisplayName::shown(QStringLiteral("1")),
                           DisplayName::shown(QStringLiteral("2"))}));
    // The second entry is folder 1, so the path visited shows that an entry leads to its own
    // folder and not to the first or last one hidden.
    menu->actions()[1]->trigger();
    EXPECT_EQ(FileUrl::path(visited.last()), QByteArray("/r/1"));
}

// A folder in the overflow menu is named as written: a "&" in its name is
// drawn, not taken for the mark of a mnemonic.
TEST(HeaderCrumbs, TheOverflowMenuKeepsAnAmpersand) {
    HeaderView header;
    // Six folders lie above 5, so R&D, right after the root, is the first one folded away.
    const QList<QUrl> hidden = HeaderCrumbs::overflowed(HeaderCrumbs::chain(folder("/R&D/1/2/3/4/5")));
    std::unique_ptr<QMenu> menu(header.makeCrumbMenu(hidden));
    ASSERT_FALSE(menu->actions().isEmpty());
    // Read through MenuWalk::title and not text(), because an action's text has to write a literal
    // ampersand as "&&".
    EXPECT_EQ(MenuWalk::title(menu->actions().first()), DisplayName::shown(QStringLiteral("R&D")));
}

TEST(HeaderCrumbs, ShowingTheSameLocationAgainKeepsItsCrumbs) {
    // Every change of a listed folder shows its location again: the crumbs
    // are made anew only when what they show changed.
    HeaderView header;
    // Crumbs made anew send the old ones away.
    const auto goneAway = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    header.navBar()->resize(1200, 40);
    header.navBar()->show();
    const QUrl b = folder("/r/a/b");
    header.showLocation(QStringLiteral("b"), {}, b, true, false);
    // Deferred deletes are delivered by name because the test runs outside an event loop, where an
    // ordinary round of event processing may leave them waiting.
    goneAway();
    const QList<CrumbChip*> chips = chipsOf(header);
    // The root, r and a, then b itself; three folders above are too few to fold.
    ASSERT_EQ(chips.size(), 4);
    // A QPointer turns null when its chip is destroyed. A plain pointer couldn't prove that the
    // chip was kept, as a new chip might be given the same address.
    const QPointer<CrumbChip> first = chips.first();
    // The title and folder are the same; the second argument and the last flag differ, and neither
    // may cause the chips to be made anew.
    header.showLocation(QStringLiteral("b"), QStringLiteral("2 items"), b, true, true);
    goneAway();
    EXPECT_TRUE(first);
    EXPECT_EQ(chipsOf(header), chips);

    // A folder of the chain styled anew, then another location: new crumbs.
    FolderStyles::set(FolderStyles::Style{std::nullopt, QStringLiteral("star.fill")}, folder("/r/a"));
    // Title and folder match the previous call, so the new symbol on "/r/a" is the only reason to
    // rebuild. A check that compared URLs alone would leave the old symbol on show.
    header.showLocation(QStringLiteral("b"), {}, b, true, false);
    goneAway();
    // The style is stored by folder and not in the header, so it is removed here; the chips
    // already made are not affected by the checks that follow.
    FolderStyles::set(std::nullopt, folder("/r/a"));
    EXPECT_FALSE(first);
    EXPECT_EQ(chipsOf(header).size(), 4);
    header.showLocation(QStringLiteral("c"), {}, folder("/r/a/b/c"), true, false);
    goneAway();
    const QList<CrumbChip*> deeper = chipsOf(header);
    // Four folders above, the most that are shown without folding, and c itself.
    ASSERT_EQ(deeper.size(), 5);
    EXPECT_EQ(deeper[3]->title(), DisplayName::shown(QStringLiteral("b")));
    EXPECT_EQ(deeper.last()->title(), DisplayName::shown(QStringLiteral("c")));
}

TEST(HeaderCrumbs, ACrumbTakesADropOnlyWhereTheRulesAllowIt) {
    HeaderView header;
    QList<std::pair<QUrl, Qt::DropAction>> drops;
    // Records the target and the action; returning true reports the drop as carried out.
    header.onDrop = [&](const QList<QUrl>&, const QUrl& target, Qt::DropAction op) {
        drops.append({target, op});
        return true;
    };
    header.showLocation({}, {}, folder("/r/a/b"), false, false);
    QCoreApplication::processEvents();
    const QList<CrumbChip*> chips = chipsOf(header);
    // The chips are the root, r, a and b, so chips[2] below stands for "/r/a" and chips[1] for
    // "/r".
    ASSERT_EQ(chips.size(), 4);
    // The overflow mark stands for several folders and has no URL, so there is no single place a
    // drop could go.
    CrumbChip overflow(QStringLiteral("…"), std::nullopt);
    EXPECT_FALSE(overflow.acceptDrops());

    QMimeData data;
    data.setUrls({FileUrl::fromPath("/elsewhere/file.txt")});
    // Drag events are sent straight to the chip, so no real drag is needed. Entering reports its
    // result through dropHighlight, dropping through the event's accepted state.
    const auto enter = [&](CrumbChip* chip) {
        QDragEnterEvent event(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(chip, &event);
    };
    const auto drop = [&](CrumbChip* chip) {
        QDropEvent event(QPointF(2, 2), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(chip, &event);
        return event.isAccepted();
    };

    // Without drag rules no crumb takes anything.
    enter(chips[2]);
    EXPECT_FALSE(chips[2]->dropHighlight());
    EXPECT_FALSE(drop(chips[2]));
    EXPECT_TRUE(drops.isEmpty());

    // Only "/r/a" allows a drop, and only as a move although the event offers copying too, so the
    // action recorded below must be the one chosen by this rule.
    header.dropOperation = [](const QMimeData*, Qt::DropActions, Qt::KeyboardModifiers, const QUrl& target) {
        return FileUrl::path(target) == "/r/a" ? Qt::MoveAction : Qt::IgnoreAction;
    };
    enter(chips[1]);
    EXPECT_FALSE(chips[1]->dropHighlight());
    EXPECT_FALSE(drop(chips[1]));
    enter(chips[2]);
    EXPECT_TRUE(chips[2]->dropHighlight());
    EXPECT_TRUE(drop(chips[2]));
    // The drop itself has to clear the highlight, as no leave event follows it here.
    EXPECT_FALSE(chips[2]->dropHighlight());
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(FileUrl::path(drops[0].first), QByteArray("/r/a"));
    EXPECT_EQ(drops[0].second, Qt::MoveAction);
    // The loader is shared, so it is cancelled in case hovering over the crumb set it going;
    // otherwise it could act after this header is gone.
    SpringLoader::shared().cancel();
}

TEST(HeaderCrumbs, AStyledFolderShowsItsSymbolInItsColour) {
    // The symbols are installed first, since the checks below compare what a chip shows with the
    // icons available.
    Symbols::install();
    const QUrl plain = folder("/srv/plain");
    const QUrl marked = folder("/srv/marked");
    const QUrl coloured = folder("/srv/coloured");
    // A style has two optional parts, colour category first and symbol second. Each of the two
    // folders sets just one, to show what fills in for the other.
    FolderStyles::set(FolderStyles::Style{std::nullopt, QStringLiteral("star.fill")}, marked);
    FolderStyles::set(FolderStyles::Style{QStringLiteral("image"), std::nullopt}, coloured);

    EXPECT_TRUE(CrumbChip(QStringLiteral("plain"), plain).styleSymbol().isEmpty());
    CrumbChip star(QStringLiteral("marked"), marked);
    // Checked only if the icon can be loaded here; on a system where it can't, these expectations
    // are skipped.
    if (!Symbols::icon(QStringLiteral("star.fill")).isNull()) {
        EXPECT_EQ(star.styleSymbol(), QStringLiteral("star.fill"));
        // With a symbol but no colour of its own, the chip takes the usual folder colour.
        EXPECT_EQ(star.styleTint(), Theme::color(Theme::Category::folder));
    }
    CrumbChip tinted(QStringLiteral("coloured"), coloured);
    if (!Symbols::icon(QStringLiteral("folder.fill")).isNull()) {
        // The other way round: a colour alone is shown on the filled folder symbol.
        EXPECT_EQ(tinted.styleSymbol(), QStringLiteral("folder.fill"));
        EXPECT_EQ(tinted.styleTint(), Theme::color(Theme::Category::image));
    }
    FolderStyles::set(std::nullopt, marked);
    FolderStyles::set(std::nullopt, coloured);
}

} // namespace

TEST(HeaderCrumbs, TheSeparatorsTakeTheColourOfANewScheme) {
    HeaderView header;
    header.showLocation(QStringLiteral("b"), {}, folder("/r/a/b"), true, false);
    QCoreApplication::processEvents();
    const QList<QLabel*> separators = header.crumbs()->findChildren<QLabel*>(QStringLiteral("crumbSeparator"));
    ASSERT_FALSE(separators.isEmpty());
    const Appearance::Scheme before = Appearance::shared().scheme();
    // Going through both schemes guarantees at least one real change, whichever was in force
    // before. The location is not shown again in between, so the existing labels have to recolour
    // themselves.
    for (const Appearance::Scheme scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        Appearance::shared().force(scheme);
        // Worked out after the scheme is forced, so that tertiaryText() gives the new colour. The
        // separator's own pixel ratio is used because a pixmap drawn for another ratio would
        // differ in size, and the pixels are compared as images since QPixmap has no comparison by
        // content.
        const QImage expected = HeaderPalette::tinted(Symbols::icon(QStringLiteral("chevron.compact.right")),
                                                      HeaderPalette::tertiaryText(), 12,
                                                      separators.first()->devicePixelRatioF())
                                    .toImage();
        for (QLabel* separator : separators)
            EXPECT_EQ(separator->pixmap().toImage(), expected) << int(scheme);
    }
    // The appearance is shared by the whole process, so a scheme left forced would carry over into
    // later tests.
    Appearance::shared().force(before);
}
