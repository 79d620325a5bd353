/*
 * Changes real files under a listed folder and checks which way the session catches up: by
 * updating single entries, or by listing the folder anew when names are not enough.
 * updatedByName() tells the two ways apart, and itemNamed() fetches one item to compare. The tests
 * let a first listing settle before they change anything, because an update by name builds on
 * contents already held. Others check what is worked out along with the contents, namely project
 * facts, counts per kind and the category tag of each item. The tests share the suite name
 * FolderSession with others, so a new one needs a name not yet used in that suite.
 */
#include "Browser/Session/FolderSession.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSessionWork.h"
#include "FileCore/FolderPins.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FolderSessionTestSupport.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Reason = FolderSession::ChangeReason;

// How a listed folder follows what the watcher names, and what comes with
// its contents (kind counts, project facts, categories).

namespace {

// Whether the contents came from an update of named entries (not a listing).
bool updatedByName(const FolderSession& session) {
    // Speaks of the latest contents only: a later listing brings contents without row changes, and
    // the answer turns false again.
    return session.contents().rowChanges().has_value();
}

// Searches all the items and not just the rows shown, so a hidden or filtered one is found too. It
// returns a copy, which stays valid when the session replaces its contents.
std::optional<FileItem> itemNamed(const FolderSession& session, const QString& name) {
    const auto p = session.contents().positionOfName(name);
    if (!p) return std::nullopt;
    return session.contents().all().at(*p);
}

} // namespace

TEST(FolderSession, TheWatcherUpdatesOnlyTheEntriesItNames) {
    test::TempDir dir;
    dir.writeFile("w/old.txt", "x");
    dir.writeFile("w/gone.txt", "x");
    dir.writeFile("w/grows.txt", "x");
    dir.writeFile("w/leaves.txt", "x");
    dir.writeFile("outside.txt", "x");
    Recorder r(dir.url("w", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    // The lone byte e9 cannot be decoded as UTF-8, so the test needs the same decoded form the
    // listing uses. The last check goes the other way: the item's address must lead back to the
    // original byte.
    const QString odd = FileName::decode("caf\xe9.txt"); // not UTF-8
    // The steps run in order on one folder, each with a file of its own prepared above. done is
    // asked again and again until it holds, so it must only look and change nothing.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> done;
    } steps[] = {
        {"create", [&] { dir.writeFile("w/new.txt"); },
         [&] { return bool(itemNamed(r.session, "new.txt")); }},
        {"create a name that is no UTF-8", [&] { dir.writeFile("w/caf\xe9.txt"); },
         [&] { return bool(itemNamed(r.session, odd)); }},
        {"delete", [&] { ::unlink(dir.path("w/gone.txt").constData()); },
         [&] { return !itemNamed(r.session, "gone.txt"); }},
        {"rename within",
         [&] { ::rename(dir.path("w/old.txt").constData(), dir.path("w/renamed.txt").constData()); },
         [&] { return !itemNamed(r.session, "old.txt") && itemNamed(r.session, "renamed.txt"); }},
        {"rename in",
         [&] { ::rename(dir.path("outside.txt").constData(), dir.path("w/came.txt").constData()); },
         [&] { return bool(itemNamed(r.session, "came.txt")); }},
        {"rename out",
         [&] { ::rename(dir.path("w/leaves.txt").constData(), dir.path("left.txt").constData()); },
         [&] { return !itemNamed(r.session, "leaves.txt"); }},
        {"modify", [&] { dir.writeFile("w/grows.txt", "longer"); },
         [&] {
             const auto item = itemNamed(r.session, "grows.txt");
             // The file grows from 1 byte to the 6 of "longer". The name was there all along, so
             // the size is what shows that the entry was read again.
             return item && item->size == 6;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before the step acts, so that the last reason checked below belongs to this
        // step.
        r.reasons.clear();
        step.act();
        ASSERT_TRUE(waitFor(step.done));
        // The right names alone would not do: a full listing would show them as well, and this is
        // what rules it out.
        EXPECT_TRUE(updatedByName(r.session));
        EXPECT_EQ(r.reasons.last(), Reason::refreshed);
        EXPECT_FALSE(r.session.isLoading());
    }
    // The records are those a listing makes.
    FolderSession fresh(dir.url("w", true));
    fresh.reload(Reason::navigated);
    ASSERT_TRUE(waitFor([&] { return !fresh.isLoading(); }));
    EXPECT_EQ(names(r.session), names(fresh));
    // The loop below goes through the fresh listing, so it would not notice an item left over in
    // the updated session; the equal count does.
    EXPECT_EQ(r.session.contents().all().size(), fresh.contents().all().size());
    for (const FileItem& item : fresh.contents().all())
        EXPECT_EQ(itemNamed(r.session, item.name), item) << qPrintable(item.name);
    EXPECT_EQ(FileUrl::path(itemNamed(r.session, odd)->url()), dir.path("w/caf\xe9.txt"));
}

TEST(FolderSession, WhatTheNamesCannotTellListsTheFolderAnew) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.writeFile("f/b.txt");
    Recorder r(dir.url("f", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());

    // An overflow (or any report without names).
    r.session.entriesChanged({}, true);
    EXPECT_TRUE(r.session.isLoading());
    ASSERT_TRUE(r.settle());
    EXPECT_FALSE(updatedByName(r.session));

    // The ".hidden" file hides names it holds.
    dir.writeFile("f/.hidden", "b.txt\n");
    // The change is to one entry, but it hides another, b.txt. Updating just the named entry would
    // leave b.txt in view.
    ASSERT_TRUE(waitFor([&] { return names(r.session) == QStringList{"a.txt"}; }));
    EXPECT_FALSE(updatedByName(r.session));

    // The folder itself replaced: reading names from it would mix two
    // folders, so nothing is read by name until it is listed again.
    dir.writeFile("other/c.txt");
    bool mixed = false;
    // Replaces the Recorder's handler, so r.reasons no longer grows from here. It looks at each
    // change and not just the last, since a wrong update could be covered by the listing that
    // follows.
    r.session.onChange = [&](Reason) { mixed = mixed || updatedByName(r.session); };
    // After the two renames the same path leads to another folder, which holds c.txt and never had
    // an a.txt.
    ASSERT_EQ(::rename(dir.path("f").constData(), dir.path("aside").constData()), 0);
    ASSERT_EQ(::rename(dir.path("other").constData(), dir.path("f").constData()), 0);
    // Names an entry of the old folder. Looking it up under the path would find it missing and
    // merely drop that row, which would leave the old b.txt beside the new folder's items.
    r.session.entriesChanged({"a.txt"}, false);
    ASSERT_TRUE(waitFor([&] { return names(r.session) == QStringList{"c.txt"} && !r.session.isLoading(); }));
    runFor(100);
    EXPECT_FALSE(mixed);

    // The folder removed: its listing fails.
    ASSERT_TRUE(test::removeTree(dir.path("f")));
    ASSERT_TRUE(waitFor([&] { return r.session.error().has_value(); }));
    EXPECT_TRUE(r.session.contents().all().isEmpty());
}

TEST(FolderSession, NamesThatArriveDuringAnUpdateGoAsOneBatch) {
    test::TempDir dir;
    dir.makeFolder("b");
    Recorder r(dir.url("b", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    runFor(50);
    QList<QStringList> seen;
    // Keeps the rows after each change, so the test can see how the names were grouped and not
    // just where they ended up.
    r.session.onChange = [&](Reason) { seen.append(names(r.session)); };
    for (const char* name : {"one", "two", "three"})
        dir.writeFile(QByteArray("b/") + name);
    // The first name goes at once; the others wait for it to land and go
    // together. The watcher's own reports of the same names change nothing more.
    r.session.entriesChanged({"one"}, false);
    r.session.entriesChanged({"two"}, false);
    r.session.entriesChanged({"three"}, false);
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 2; }));
    runFor(300);
    // Exactly two states: the first name alone, then all three in name order. One update per name
    // would have given three, and a second report from the watcher must not add a state either.
    EXPECT_EQ(seen, (QList<QStringList>{{"one"}, {"one", "three", "two"}}));
}

TEST(FolderSession, KindCountsAndProjectFactsComeWithTheContents) {
    test::TempDir dir;
    dir.writeFile("p/package.json", R"({"scripts":{"build":"x"}})");
    dir.writeFile("p/README.md");
    dir.writeFile("p/a.png");
    dir.writeFile("p/b.png");
    dir.writeFile("p/notes.txt");
    dir.makeFolder("p/src");
    Recorder r(dir.url("p", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    using C = Theme::Category;
    // Computed anew at each call, because an update replaces the contents the counts come from.
    const auto kinds = [&] { return FolderViewController::spectrum(r.session.contents(), false); };
    const auto countOf = [&](C category) {
        for (const auto& [c, n] : kinds())
            if (c == category) return n;
        // The type has to be spelled out: both returns of the lambda must have the same type, and
        // the counts are qint64.
        return qint64(0);
    };
    EXPECT_EQ(countOf(C::image), 2);
    EXPECT_EQ(countOf(C::folder), 1);
    ASSERT_TRUE(r.session.project());
    EXPECT_EQ(r.session.project()->kinds, QList<ProjectInfo::Kind>{ProjectInfo::Kind::node});
    // The readme is given as a full address in the project folder and not as a bare name.
    EXPECT_EQ(r.session.project()->readme, dir.url("p/README.md"));

    // A changed name updates both.
    dir.writeFile("p/c.png");
    dir.writeFile("p/Cargo.toml");
    // The two files may arrive in separate updates, so the wait asks for both effects at once. The
    // project is tested before it is used, as it may be absent.
    ASSERT_TRUE(waitFor([&] {
        return countOf(C::image) == 3 && r.session.project() && r.session.project()->kinds.size() == 2;
    }));
    EXPECT_EQ(r.session.project()->kinds,
              (QList<ProjectInfo::Kind>{ProjectInfo::Kind::node, ProjectInfo::Kind::rust}));
    // A filter counts only what it lets through.
    r.session.setFilter(QStringLiteral("a."));
    // Of the names in the folder only a.png contains "a.", so one image is left of three, and
    // kinds without a match do not appear with a zero.
    EXPECT_EQ(kinds(), (QList<std::pair<C, qint64>>{{C::image, 1}}));

    // A folder inside the project belongs to it; the facts go with a navigation.
    r.session.goTo(dir.url("p/src", true));
    // The old facts must be gone before the new listing lands, or the pane would show them for a
    // folder they were not worked out for.
    EXPECT_FALSE(r.session.project());
    ASSERT_TRUE(r.settle());
    ASSERT_TRUE(r.session.project());
    // src is empty, so the facts can only come from a look at the folder above it.
    EXPECT_EQ(r.session.project()->root, dir.url("p", true));
}

TEST(FolderSession, EveryListedItemIsTaggedWithTheCategoryOfItsOwnName) {
    // Names that end alike but differ where their kind is decided; every
    // item is tagged as its own name and kind say.
    using C = Theme::Category;
    // Says what is created on disk, as the name alone does not settle the category: Deck.key as a
    // bundle is a document, Talk.key as a plain folder is a folder.
    enum class Make { file, folder, bundle, link };
    const struct {
        QByteArray name;
        Make make;
        C expected;
    } cases[] = {
        {"notes.txt", Make::file, C::document},
        {"CMakeLists.txt", Make::file, C::code},
        {"Makefile", Make::file, C::other},
        {"README", Make::file, C::other},
        {".bashrc", Make::file, C::other},
        {".zip", Make::file, C::other},
        {"a.zip", Make::file, C::archive},
        {".cover.png", Make::file, C::image},
        {"Photo.JPG", Make::file, C::image},
        {"Report.PDF", Make::file, C::document},
        {"archive.tar.gz", Make::file, C::archive},
        {"tar.gz", Make::file, C::archive},
        {"ls.1", Make::file, C::document},
        {"r\xc3\xa9sum\xc3\xa9.pdf", Make::file, C::document},
        {"caf\xe9.mp3", Make::file, C::audio}, // not UTF-8
        {"\xff\xfe.png", Make::file, C::image},
        {"link.zip", Make::link, C::archive},
        {"link", Make::link, C::other},
        {"Tool.app", Make::bundle, C::app},
        {"Deck.key", Make::bundle, C::document},
        {"Talk.key", Make::folder, C::folder}, // a bundle's name alone makes no package
        {"pictures.png", Make::folder, C::folder},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        // A bundle is a folder made with Contents/Info.plist inside. The links point to notes.txt,
        // a document, yet link.zip is expected to be an archive and link to be other, so a link is
        // judged by its own name and not by its target.
        const QByteArray path = "f/" + c.name;
        if (c.make == Make::folder)
            dir.makeFolder(path);
        else if (c.make == Make::bundle)
            dir.writeFile(path + "/Contents/Info.plist", "<plist/>");
        else if (c.make == Make::link)
            dir.makeSymlink(path, "notes.txt");
        else
            dir.writeFile(path);
    }
    Recorder r(dir.url("f", true));
    r.session.setShowHidden(true);
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    const FolderContents& contents = r.session.contents();
    // All 22 cases must be there, so no two names were merged and none was lost on the way,
    // including those that are not UTF-8.
    ASSERT_EQ(contents.all().size(), qsizetype(std::size(cases)));
    for (const auto& c : cases) {
        const QString name = FileName::decode(c.name);
        const std::optional<qsizetype> at = contents.positionOfName(name);
        ASSERT_TRUE(at) << c.name.toStdString();
        EXPECT_EQ(contents.all().at(*at).name, name);
        // The tags run parallel to all(), so the position found by name serves for both. Checking
        // the item's name first makes sure that a wrong tag is not just a wrong position.
        EXPECT_EQ(Theme::Category(contents.tags()[size_t(*at)]), c.expected) << c.name.toStdString();
    }
}
