/*
 * Checks how tags are kept as names in an extended attribute of each file, and how the library, a
 * list of tags in the settings, supplies the colours that the attribute lacks. Tags reads, writes
 * and toggles the tags of given files. TagLibrary finds tagged files through an index or by
 * walking folders, and renames a tag both on the files and in its own list. The tests work on real
 * files in a temporary folder, and those that use the library share one setting, which has to be
 * cleared between them.
 */
#include "FileCore/FileTag.h"
#include "FileCore/TagLibrary.h"
#include "common/TestSupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Color = FileTag::Color;

namespace {

// The setting outlives a single test, so it is removed before and after each one. Without it the
// library gives the standard tags, which many tests take as their starting point.
class TagsTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().remove(QLatin1String(TagLibrary::settingsKey)); }
    void TearDown() override { UserDefaults::standard().remove(QLatin1String(TagLibrary::settingsKey)); }

    QByteArray stored(const QByteArray& path) {
        return ExtendedAttributes::get(path, Tags::attributeName).value_or("<none>");
    }

    TempDir dir;
};

FileTag tag(const char* name, Color color = Color::none) {
    return FileTag(QString::fromUtf8(name), color);
}

} // namespace

TEST(FileTag, ColoursHaveNumbersAndNames) {
    EXPECT_EQ(FileTag::allColors().size(), 8);
    // The position is the raw colour number, and the library stores that number: Blue is 4 here
    // and "color":4 in the settings. Reordering the colours would change the meaning of stored
    // lists.
    const QStringList names = {"None", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(FileTag::colorFromRaw(i));
        EXPECT_EQ(int(*FileTag::colorFromRaw(i)), i);
        EXPECT_EQ(FileTag::colorName(Color(i)), names[i]);
    }
    EXPECT_FALSE(FileTag::colorFromRaw(8));
    EXPECT_FALSE(FileTag::colorFromRaw(-1));
}

TEST(FileTag, StandardTags) {
    // The order of the standard list is its own and not that of the raw numbers: Red comes first
    // although its number is 6.
    const QList<FileTag> expected = {tag("Red", Color::red),       tag("Orange", Color::orange),
                                     tag("Yellow", Color::yellow), tag("Green", Color::green),
                                     tag("Blue", Color::blue),     tag("Purple", Color::purple),
                                     tag("Gray", Color::gray)};
    EXPECT_EQ(FileTag::standard(), expected);
    EXPECT_NE(qHash(tag("Red", Color::red)), qHash(tag("Red", Color::none)));
}

TEST(FileTag, AttributeValueRoundTripsAnyName) {
    // A comma separates names in the attribute, so names that contain commas, or backslashes next
    // to them or at the end, are the ones that could be split or joined wrongly.
    const QList<QStringList> cases = {
        {"Red"}, {"a", "b"}, {"with, comma"}, {"back\\slash"}, {"ends\\"}, {"\\,"}, {"a\\\\b"}, {"ü 🎉"},
    };
    for (const QStringList& names : cases) {
        EXPECT_EQ(Tags::decodeNames(Tags::encodeNames(names)), names) << names.join('|').toStdString();
    }
    EXPECT_EQ(Tags::encodeNames({"Red", "Work"}), "Red,Work");
    // A backslash that can't be mistaken for an escape is stored as it is.
    EXPECT_EQ(Tags::encodeNames({"back\\slash"}), "back\\slash");
    // What other programs write: empty entries are dropped.
    EXPECT_EQ(Tags::decodeNames("a,,b,"), (QStringList{"a", "b"}));
    EXPECT_EQ(Tags::decodeNames(""), QStringList());
}

TEST_F(TagsTest, WriteAndRead) {
    const QByteArray file = dir.writeFile("f.txt");
    const QUrl url = FileUrl::fromPath(file);
    EXPECT_TRUE(Tags::read(url).isEmpty());
    // Names that differ only in letter case are the same tag here and the first one stays, so four
    // tags become two. Only names are stored: Red gets its colour back from the library when read,
    // and Work, which is not listed there, has none.
    Tags::write({tag("Red", Color::red), tag("Work"), tag("red", Color::purple), tag("WORK", Color::blue)},
                url);
    EXPECT_EQ(stored(file), "Red,Work");
    EXPECT_EQ(Tags::read(url), (QList<FileTag>{tag("Red", Color::red), tag("Work")}));

    // Writing no tags removes the attribute instead of leaving an empty one behind.
    Tags::write({}, url);
    EXPECT_FALSE(ExtendedAttributes::get(file, Tags::attributeName));
    EXPECT_NO_THROW(Tags::write({}, url)); // no tags to remove is fine
    EXPECT_TRUE(Tags::read(url).isEmpty());

    // Names that aren't valid UTF-8 are files like any other.
    const QUrl odd = FileUrl::fromPath(dir.writeFile("caf\xe9"));
    Tags::write({tag("Blue", Color::blue)}, odd);
    EXPECT_EQ(Tags::read(odd), QList<FileTag>{tag("Blue", Color::blue)});
}

TEST_F(TagsTest, ColoursComeFromTheLibraryThenTheStandardNames) {
    const QByteArray file = dir.writeFile("f");
    // Set directly, because Tags::write would drop "red" as a repeat of "Red". Colour lookup does
    // respect letter case, so "red" stays without a colour.
    ASSERT_TRUE(ExtendedAttributes::set(file, Tags::attributeName, "Work,Red,red,Other"));
    TagLibrary::setAll({tag("Work", Color::blue), tag("Red", Color::purple)});
    EXPECT_EQ(
        Tags::read(FileUrl::fromPath(file)),
        (QList<FileTag>{tag("Work", Color::blue), tag("Red", Color::purple), tag("red"), tag("Other")}));
    TagLibrary::setAll({});
    // With the library's purple gone, "Red" falls back to the colour of the standard tag of that
    // name.
    EXPECT_EQ(Tags::read(FileUrl::fromPath(file))[1], tag("Red", Color::red));
}

TEST_F(TagsTest, SymbolicLinksKeepNoTags) {
    const QByteArray target = dir.writeFile("target");
    const QByteArray link = dir.makeSymlink("link", "target");
    Tags::write({tag("Red", Color::red)}, FileUrl::fromPath(target));
    // The target is tagged Red, so an empty result shows that reading does not follow the link.
    EXPECT_TRUE(Tags::read(FileUrl::fromPath(link)).isEmpty());
    try {
        Tags::write({tag("Blue", Color::blue)}, FileUrl::fromPath(link));
        ADD_FAILURE() << "tagging a link succeeded";
    } catch (const TagError& e) {
        // Linux refuses user attributes on symbolic links with EPERM; the error keeps that number
        // and explains it in words.
        EXPECT_EQ(e.code(), EPERM);
        EXPECT_TRUE(e.description().contains(QLatin1String("symbolic link")));
    }
    // A link has no tags to lose, so clearing them succeeds, and the target keeps its own.
    EXPECT_NO_THROW(Tags::write({}, FileUrl::fromPath(link)));
    EXPECT_EQ(stored(target), "Red");
}

TEST_F(TagsTest, WriteFailuresCarryTheErrorNumber) {
    try {
        Tags::write({tag("Red")}, dir.url("missing"));
        ADD_FAILURE();
    } catch (const TagError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_FALSE(e.description().isEmpty());
    }
    const QByteArray file = dir.writeFile("locked");
    ::chmod(file.constData(), 0444);
    // Root may write despite mode 0444, so the attempt is made as an unprivileged user. The
    // function's result comes back as the status: 0 for the expected refusal, 1 if the write went
    // through, 2 for any other error.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        try {
            Tags::write({tag("Red")}, FileUrl::fromPath(file));
        } catch (const TagError& e) {
            return e.code() == EACCES || e.code() == EPERM ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TagsTest, ToggleAddsToAllOrRemovesFromAll) {
    const QUrl a = FileUrl::fromPath(dir.writeFile("a"));
    const QUrl b = FileUrl::fromPath(dir.writeFile("b"));
    Tags::write({tag("Red", Color::red), tag("Work")}, a);

    // One file lacks the tag, so the toggle adds it to all. The file listed twice must be handled
    // once: a second pass could record its new tags as the old ones in before.
    const auto toggled = Tags::toggle(tag("Red", Color::red), {a, b, a});
    const auto& before = toggled.before;
    EXPECT_TRUE(toggled.failures.isEmpty());
    EXPECT_EQ(before.size(), 2);
    EXPECT_EQ(before.value(a), (QList<FileTag>{tag("Red", Color::red), tag("Work")}));
    EXPECT_TRUE(before.value(b).isEmpty());
    EXPECT_EQ(Tags::read(a), (QList<FileTag>{tag("Work"), tag("Red", Color::red)})); // moved to the end
    EXPECT_EQ(Tags::read(b), QList<FileTag>{tag("Red", Color::red)});

    // Every file has it (letter case ignored): removed from all.
    Tags::toggle(tag("red"), {a, b});
    EXPECT_EQ(Tags::read(a), QList<FileTag>{tag("Work")});
    EXPECT_TRUE(Tags::read(b).isEmpty());
    // Removing the last tag removes the attribute as well.
    EXPECT_FALSE(ExtendedAttributes::get(FileUrl::path(b), Tags::attributeName));

    EXPECT_TRUE(Tags::toggle(tag("Red"), {}).before.isEmpty());

    // A file that can't be written is reported and doesn't stop the others.
    const QUrl link = FileUrl::fromPath(dir.makeSymlink("link", "a"));
    // The link comes first, so the tag on the second file proves that the loop went on after the
    // failure.
    const auto partly = Tags::toggle(tag("Blue", Color::blue), {link, b});
    EXPECT_EQ(Tags::read(b), QList<FileTag>{tag("Blue", Color::blue)});
    ASSERT_EQ(partly.failures.size(), 1);
    EXPECT_EQ(partly.failures.first().url, link);
    EXPECT_EQ(partly.failures.first().error.code(), EPERM);
}

TEST_F(TagsTest, LibraryDefaultsAndDecoding) {
    EXPECT_EQ(TagLibrary::all(), FileTag::standard());
    TagLibrary::setAll({tag("Work", Color::blue), tag("Home")});
    EXPECT_EQ(TagLibrary::all(), (QList<FileTag>{tag("Work", Color::blue), tag("Home")}));
    // Compared byte for byte, because this is the stored form: compact JSON with the colour as its
    // raw number.
    EXPECT_EQ(UserDefaults::standard().dataValue(QLatin1String(TagLibrary::settingsKey)),
              QByteArray(R"([{"color":4,"name":"Work"},{"color":0,"name":"Home"}])"));

    // One bad entry spoils the whole list: an unknown or fractional colour, a missing key, an
    // object in place of the array, or text that isn't JSON. The library then gives the standard
    // tags and not part of a list.
    for (const QByteArray& bad : {QByteArray(R"([{"name":"A","color":9}])"), QByteArray(R"([{"name":"A"}])"),
                                  QByteArray(R"([{"color":1}])"), QByteArray(R"([{"name":"A","color":1.5}])"),
                                  QByteArray(R"({"name":"A","color":1})"), QByteArray("nope")}) {
        EXPECT_FALSE(TagLibrary::decode(bad)) << bad.constData();
        UserDefaults::standard().setData(QLatin1String(TagLibrary::settingsKey), bad);
        EXPECT_EQ(TagLibrary::all(), FileTag::standard());
    }
    // Unknown keys are ignored, so a list with extra data can still be read.
    EXPECT_EQ(TagLibrary::decode(R"([{"name":"A","color":2,"extra":true}])"),
              QList<FileTag>{tag("A", Color::green)});
}

TEST_F(TagsTest, LibraryAddAndRemove) {
    // Adding ignores letter case: "Red" is already there, so nothing changes and nothing is
    // stored, which the undefined setting confirms.
    TagLibrary::add(tag("red", Color::blue));
    EXPECT_EQ(TagLibrary::all(), FileTag::standard());
    EXPECT_TRUE(UserDefaults::standard().storedValue(QLatin1String(TagLibrary::settingsKey)).isUndefined());
    TagLibrary::add(tag("Work", Color::blue));
    EXPECT_EQ(TagLibrary::all().last(), tag("Work", Color::blue));
    TagLibrary::setAll(FileTag::standard());
    UserDefaults::standard().remove(QLatin1String(TagLibrary::settingsKey));
    TagLibrary::remove(QStringLiteral("red")); // exact names only, but stored all the same
    EXPECT_TRUE(UserDefaults::standard().dataValue(QLatin1String(TagLibrary::settingsKey)).has_value());
    EXPECT_EQ(TagLibrary::all(), FileTag::standard());
    TagLibrary::remove(QStringLiteral("Red"));
    // Seven standard tags less Red leaves six, with Orange now in front.
    EXPECT_EQ(TagLibrary::all().size(), 6);
    EXPECT_EQ(TagLibrary::all().first(), tag("Orange", Color::orange));
}

TEST_F(TagsTest, FilesTaggedWalksTheFolders) {
    const QUrl root = dir.url("root", true);
    // The quote, backslash and comma make the encoded form differ from the name, so a search has
    // to compare decoded names and not look for the name's bytes in the attribute.
    const QByteArray odd = "wei\"rd\\,name";
    const QString oddName = QString::fromUtf8(odd);
    // A path ending in a slash makes a folder and any other a file, so "sub/" tags the folder
    // root/sub itself.
    const auto tagged = [&](const QByteArray& relative, const QList<FileTag>& tags) {
        const QByteArray path = relative.endsWith('/') ? dir.makeFolder("root/" + relative.chopped(1))
                                                       : dir.writeFile("root/" + relative);
        Tags::write(tags, FileUrl::fromPath(path));
        return path;
    };
    const QByteArray top = tagged("top.txt", {tag("Red", Color::red)});
    const QByteArray folder = tagged("sub/", {tag("Red", Color::red), tag(odd.constData())});
    const QByteArray deep = tagged("sub/deeper/caf\xe9", {tag("Work"), tag("Red")});
    // Must not turn up in the results: searching respects letter case, unlike toggling.
    tagged("sub/other", {tag("red")});
    // Hidden folders and files carry tags too.
    const QByteArray hidden = tagged("sub/.hidden/x", {tag("Red")});
    const QByteArray dotfile = tagged(".dotfile", {tag("Red")});
    // This link points to its own folder. A walk that followed it would list files again or never
    // end.
    dir.makeSymlink("root/loop", ".");

    QList<QByteArray> paths;
    for (const QUrl& url : TagLibrary::filesTagged(QStringLiteral("Red"), {root}))
        paths.append(FileUrl::path(url));
    // The order in which files are found is not promised, so both lists are sorted before
    // comparing.
    std::sort(paths.begin(), paths.end());
    QList<QByteArray> expected{folder, deep, top, hidden, dotfile};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(TagLibrary::filesTagged(oddName, {root}), QList<QUrl>{FileUrl::fromPath(folder, true)});

    // Cancelled before the start, so nothing may be found. An empty name finds nothing either.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(TagLibrary::filesTagged(QStringLiteral("Red"), {root}, &cancel).isEmpty());
    EXPECT_TRUE(TagLibrary::filesTagged(QString(), {root}).isEmpty());
}

// With the desktop's index, the folders it keeps are answered by it (each
// file it names checked for the tag) and only the rest is walked.
TEST_F(TagsTest, FilesTaggedTakesTheIndexsAnswerForTheFoldersItKeeps) {
    const QUrl root = dir.url("root", true);
    const auto tagged = [&](const QByteArray& relative, const QList<FileTag>& tags) {
        const QByteArray path = dir.writeFile("root/" + relative);
        Tags::write(tags, FileUrl::fromPath(path));
        return path;
    };
    const QByteArray named = tagged("kept/named", {tag("Red")});
    const QByteArray unnamed = tagged("kept/unnamed", {tag("Red")}); // not in the index's answer
    const QByteArray stale = tagged("kept/stale", {tag("Blue")});    // in it, but no longer tagged
    const QByteArray outside = tagged("walked/.hidden/file", {tag("Red")});
    const QByteArray elsewhere = dir.writeFile("other/far");          // named, outside the folders given
    Tags::write({tag("Red")}, FileUrl::fromPath(elsewhere));
    QStringList asked;
    TagLibrary::Index index;
    // The first folder ends in a slash and must still be recognised as kept; otherwise the walk
    // would enter it and find kept/unnamed.
    index.folders = {dir.path("root/kept") + '/', dir.path("other")};
    // Notes every question, so the test can check that the index is asked just once.
    index.tagged = [&](const QString& name) {
        asked.append(name);
        return std::optional(QList<QByteArray>{named, stale, elsewhere});
    };
    const auto found = [&](const TagLibrary::Index* with) {
        QList<QByteArray> paths;
        for (const QUrl& url : TagLibrary::filesTagged(QStringLiteral("Red"), {root}, nullptr, with))
            paths.append(FileUrl::path(url));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    // Of the index's three files, stale fails the tag check and elsewhere lies outside the folder
    // searched. unnamed is missed because its folder is not walked, and outside is found by the
    // walk.
    EXPECT_EQ(found(&index), (QList<QByteArray>{named, outside}));
    EXPECT_EQ(asked, QStringList{"Red"});
    // An index that can't answer leaves everything to the walk.
    index.tagged = [](const QString&) { return std::optional<QList<QByteArray>>(); };
    EXPECT_EQ(found(&index), (QList<QByteArray>{named, unnamed, outside}));
}

// Tags are looked for in the home folder and on the disks mounted in it or
// under /media, /run/media and /mnt; shares and FUSE mounts are left out.
TEST(TagPlaces, HomeAndDisks) {
    const auto mount = [](const char* point, const char* source) {
        MountEntry entry;
        entry.mountPoint = point;
        entry.source = source;
        return entry;
    };
    // /home/user2 begins with the same characters as /home/u but is not inside it, so whole path
    // components must be compared. The expected result starts with the home folder without its
    // final slash, then follows the order of the mounts.
    const QList<MountEntry> mounts = {
        mount("/", "/dev/sda1"),
        mount("/home/u/Backup", "/dev/sdc1"),
        mount("/home/u/remote", "sshfs#me@host:"),
        mount("/media/u/Stick", "/dev/sdb1"),
        mount("/media/u/Stick", "/dev/sdb1"), // mounted twice
        mount("/run/media/u/Card", "/dev/mmcblk0p1"),
        mount("/mnt/share", "//server/share"),
        mount("/mnt/data", "/dev/sdd1"),
        mount("/run/user/1000", "tmpfs"),
        mount("/home/user2", "/dev/sde1"),
    };
    QStringList paths;
    for (const QUrl& url : TagLibrary::tagPlaces("/home/u/", mounts))
        paths.append(QString::fromUtf8(FileUrl::path(url)));
    EXPECT_EQ(paths,
              (QStringList{"/home/u", "/home/u/Backup", "/media/u/Stick", "/run/media/u/Card", "/mnt/data"}));
}

TEST_F(TagsTest, ChangeRenamesTheTagOnFilesAndInTheLibrary) {
    const QUrl root = dir.url("root", true);
    const QUrl a = FileUrl::fromPath(dir.writeFile("root/a"));
    const QUrl b = FileUrl::fromPath(dir.writeFile("root/b"));
    const QUrl c = FileUrl::fromPath(dir.writeFile("root/c"));
    Tags::write({tag("Work"), tag("Red"), tag("Home")}, a);
    Tags::write({tag("Red")}, b);
    Tags::write({tag("red")}, c); // a different name to the search
    const auto changed = TagLibrary::change(QStringLiteral("Red"), tag("Crimson", Color::red), {root});
    // Only a and b carry the exact name. In a the new name takes the place of the old one between
    // Work and Home, whereas toggling moves a tag to the end.
    EXPECT_EQ(changed.rewritten, 2);
    EXPECT_TRUE(changed.failures.isEmpty());
    EXPECT_TRUE(changed.stored);
    EXPECT_EQ(ExtendedAttributes::get(FileUrl::path(a), Tags::attributeName), "Work,Crimson,Home");
    EXPECT_EQ(ExtendedAttributes::get(FileUrl::path(b), Tags::attributeName), "Crimson");
    EXPECT_EQ(ExtendedAttributes::get(FileUrl::path(c), Tags::attributeName), "red");
    QList<FileTag> expected = FileTag::standard();
    // The library entry is also replaced in place, so Crimson stands first where Red stood.
    expected[0] = tag("Crimson", Color::red);
    EXPECT_EQ(TagLibrary::all(), expected);
    // Crimson is no standard name, so its colour can only come from the changed library.
    EXPECT_EQ(Tags::read(b), QList<FileTag>{tag("Crimson", Color::red)});
}

TEST_F(TagsTest, ALibraryThatCannotBeStoredIsReported) {
    // A file where the settings folder belongs: no settings can be written.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    dir.writeFile("config/Kestrove", "x");
    // The variable is set before the reset, so that the settings are opened again from the blocked
    // folder.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", dir.path("config").constData(), 1), 0);
    UserDefaults::resetAllForTesting();
    // Settings are written a moment later: the first change can't know yet.
    TagLibrary::setAll({tag("Work")});
    // Forces the delayed write, which fails. From then on each change to the library reports that
    // it could not be stored.
    EXPECT_FALSE(UserDefaults::flushAll());
    EXPECT_FALSE(TagLibrary::add(tag("Home")));
    EXPECT_FALSE(TagLibrary::remove(QStringLiteral("Work")));
    // The folder does not exist, so no file is involved and the result reflects the storing alone.
    EXPECT_FALSE(TagLibrary::change(QStringLiteral("Red"), tag("Crimson"), {dir.url("none", true)}).stored);
    ::setenv("XDG_CONFIG_HOME", saved.constData(), 1);
    // Reset again once the old folder is back, or later tests would keep using the settings that
    // can't be written.
    UserDefaults::resetAllForTesting();
}
