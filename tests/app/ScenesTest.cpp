// The scenes store: saving, replacing and deleting scenes with their
// pictures, the stored list read back, what a damaged list keeps and sets
// aside, and trimming a layout down to what can be opened.
#include "Windows/Scenes.h"

#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The Scenes store runs here on a folder inside a temporary directory. Tests change it through one
// store and often open a second on the same folder, which can know only what reached the disk.
// Writes finish later than the calls that cause them, so waitForWrites comes before a look at
// files that a save or removal changes. Some tests instead put a hand-written scenes.json in place
// before opening the store.
class ScenesTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because its value is taken from it. Only the path is made here; the
    // folder itself is left for the store or a test to create.
    QByteArray folder = dir.path("Scenes");

    std::unique_ptr<Scenes> store() {
        auto scenes = std::make_unique<Scenes>(folder);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot be used in
        // a function that returns a pointer. A store that fails to load in time is still handed
        // back, with the failure recorded.
        EXPECT_TRUE(waitFor([&] { return scenes->isLoaded(); }));
        return scenes;
    }
    static PaneLayout layout(const QString& path) { return PaneLayout::pane(path, QStringLiteral("list")); }
    // Gives an empty list when the folder does not exist. Sorting by name lets tests compare the
    // whole list.
    QStringList files() const { return QDir(QString::fromUtf8(folder)).entryList(QDir::Files, QDir::Name); }
    static QStringList names(const Scenes& scenes) {
        QStringList result;
        for (const Scenes::Scene& scene : scenes.all())
            result.append(scene.name);
        return result;
    }
};

QImage picture() {
    QImage image(48, 30, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is filled before use.
    image.fill(Qt::blue);
    return image;
}

TEST_F(ScenesTest, SavingReplacingAndDeletingKeepListAndPicturesTogether) {
    auto scenes = store();
    EXPECT_TRUE(scenes->all().isEmpty());
    EXPECT_FALSE(QDir(QString::fromUtf8(folder)).exists()) << "nothing is made before the first save";

    const Scenes::Scene work = scenes->save(QStringLiteral("Work"), layout("/a"), picture());
    scenes->save(QStringLiteral("work"), layout("/b"), QImage());
    scenes->save(QStringLiteral("Play"), layout("/c"), QImage());
    ASSERT_TRUE(scenes->waitForWrites(5000));
    EXPECT_EQ(names(*scenes), (QStringList{"Work", "work", "Play"})) << "letter case makes another scene";
    // The hex digits of an id sort before the "s" of "scenes.json", so the picture comes first
    // whatever the id.
    EXPECT_EQ(files(), (QStringList{Scenes::idText(work.id) + ".png", "scenes.json"}))
        << "a scene saved without a picture has no PNG";

    // The same name again: one scene of that name, at the end, new id, old picture gone.
    const Scenes::Scene again = scenes->save(QStringLiteral("Work"), layout("/d"), QImage());
    ASSERT_TRUE(scenes->waitForWrites(5000));
    EXPECT_EQ(names(*scenes), (QStringList{"work", "Play", "Work"}));
    EXPECT_NE(again.id, work.id);
    EXPECT_EQ(files(), QStringList{"scenes.json"});

    // A fresh store reads back the same list.
    EXPECT_EQ(store()->all(), scenes->all());

    // Deleting the middle one keeps the order; the third becomes scene 2.
    scenes->remove(scenes->all().at(1));
    ASSERT_TRUE(scenes->waitForWrites(5000));
    EXPECT_EQ(names(*scenes), (QStringList{"work", "Work"}));
    EXPECT_EQ(names(*store()), (QStringList{"work", "Work"}));
}

TEST_F(ScenesTest, TheStoredFormUsesReferenceDatesAndUpperCaseIdentifiers) {
    const QUuid id = QUuid::createUuid();
    QJsonObject object{{"id", id.toString(QUuid::WithoutBraces)},
                       {"name", "Zero"},
                       {"saved", 0},
                       {"layout", layout("/x").toJson()},
                       {"extra", true}};
    // Written before the store is opened, because the list is read while loading.
    dir.writeFile("Scenes/scenes.json", QJsonDocument(QJsonArray{object}).toJson());
    auto scenes = store();
    ASSERT_EQ(scenes->all().size(), 1);
    EXPECT_EQ(scenes->all().first().id, id);
    EXPECT_EQ(scenes->all().first().saved.referenceSeconds(), 0.0);
    // The unknown "extra" key does not make the entry unreadable.
    EXPECT_TRUE(scenes->leftOut().isEmpty());
    const QJsonObject written =
        QJsonDocument::fromJson(Scenes::encode(scenes->all())).array().first().toObject();
    // QUuid writes lower-case text, which is also how the id was stored above, so the upper case
    // comes from encode.
    EXPECT_EQ(written.value("id").toString(), id.toString(QUuid::WithoutBraces).toUpper());
    // QJsonObject returns its keys sorted, so this checks which keys are written and not their
    // order. "extra" is gone: unknown keys do not survive a rewrite.
    EXPECT_EQ(written.keys(), (QStringList{"id", "layout", "name", "saved"}));
}

TEST_F(ScenesTest, ADamagedListKeepsWhatCanBeReadAndSetsTheRestAside) {
    struct Case {
        const char* what;
        QByteArray stored;
        QStringList kept;
        // Counts unreadable entries; a file that cannot be read as a list at all counts as one.
        int leftOut;
    };
    // This id is written with braces, while the test above stores one without; both are read.
    const QJsonObject good{{"id", QUuid::createUuid().toString()},
                           {"name", "Good"},
                           {"saved", 1.5},
                           {"layout", layout("/g").toJson()}};
    QJsonObject noDate = good;
    noDate.remove("saved");
    noDate.insert("name", "No date");
    QJsonObject badLayout = good;
    // A layout naming both a pane and a split is refused.
    badLayout.insert("layout", QJsonObject{{"pane", QJsonObject{}}, {"split", QJsonObject{}}});
    const QList<Case> cases = {
        {"an entry without a date", QJsonDocument(QJsonArray{good, noDate}).toJson(), {"Good"}, 1},
        {"an entry with a broken layout", QJsonDocument(QJsonArray{badLayout, good}).toJson(), {"Good"}, 1},
        {"text that is not JSON", "[{\"id\":", {}, 1},
        {"an object in place of the list", "{}", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's list and its set-aside copy, so exactly one copy is expected
        // in each round.
        removeTree(folder);
        dir.writeFile("Scenes/scenes.json", c.stored);
        auto scenes = store();
        EXPECT_EQ(names(*scenes), c.kept);
        EXPECT_EQ(scenes->leftOut().size(), c.leftOut);
        ASSERT_TRUE(scenes->waitForWrites(5000));
        // What could not be read is kept beside the list, whole.
        QStringList aside = files().filter(QStringLiteral("scenes.json.corrupt-"));
        ASSERT_EQ(aside.size(), 1);
        // The copy equals the stored bytes, so in the first two cases it holds the good entry as
        // well as the bad one. A failed read gives an empty value, which matches no case.
        EXPECT_EQ(AtomicFile::read(folder + '/' + aside.first().toUtf8()).value_or(""), c.stored);
        // The list readable now holds what was kept.
        EXPECT_EQ(names(*store()), c.kept);
    }
}

TEST_F(ScenesTest, AListTooLargeToReadIsSetAside) {
    // One byte over the limit.
    dir.writeFile("Scenes/scenes.json", QByteArray(Scenes::readLimit + 1, ' '));
    auto scenes = store();
    EXPECT_TRUE(scenes->all().isEmpty());
    EXPECT_EQ(scenes->leftOut().size(), 1);
    // Checked without waiting for writes, so the copy has to be there by the time the store
    // reports itself loaded.
    EXPECT_EQ(files().filter(QStringLiteral("scenes.json.corrupt-")).size(), 1);
    scenes->save(QStringLiteral("New"), layout("/n"), QImage());
    ASSERT_TRUE(scenes->waitForWrites(5000));
    EXPECT_EQ(names(*store()), QStringList{"New"});
}

TEST(SceneTrimming, LeavesOutMissingFoldersAndPanesPastTheLimit) {
    const auto pane = [](const char* path) { return PaneLayout::pane(QString::fromLatin1(path), "list"); };
    // Three children side by side, the middle one split again into a folder and a module; in order
    // the panes are /a, /b, notes and /c.
    const PaneLayout tree = PaneLayout::split(
        true,
        {pane("/a"), PaneLayout::split(false, {pane("/b"), PaneLayout::module("notes")}, {0.5, 0.5}),
         pane("/c")},
        {0.2, 0.4, 0.4});
    struct Case {
        const char* what;
        QStringList missing;
        int limit;
        // No value means that trimming is expected to leave no layout at all.
        std::optional<QStringList> folders;
        QStringList modules;
        int leftOut;
    };
    // Modules count towards the limit: with two panes allowed, /a and /b fill it, and both notes
    // and /c are left out. A module alone does not make a layout: with all three folders gone the
    // result is empty, yet leftOut is 3, as notes is not listed.
    const QList<Case> cases = {
        {"everything there", {}, 16, QStringList{"/a", "/b", "/c"}, {"notes"}, 0},
        {"one folder gone", {"/b"}, 16, QStringList{"/a", "/c"}, {"notes"}, 1},
        {"limit of two panes", {}, 2, QStringList{"/a", "/b"}, {}, 2},
        {"every folder gone", {"/a", "/b", "/c"}, 16, std::nullopt, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so the count does not carry over from the one before.
        QStringList leftOut;
        const std::optional<PaneLayout> trimmed = Scenes::trimmed(
            tree, [&](const QString& path) { return c.missing.contains(path); }, c.limit, &leftOut);
        EXPECT_EQ(leftOut.size(), c.leftOut);
        // Must hold before going on, as c.folders is dereferenced below whenever there is a
        // trimmed layout.
        ASSERT_EQ(trimmed.has_value(), c.folders.has_value());
        if (!trimmed) continue;
        EXPECT_EQ(trimmed->folders(), *c.folders);
        EXPECT_EQ(trimmed->moduleKinds(), c.modules);
    }
    // A split left with one child is that child; fractions are shared anew.
    QStringList leftOut;
    // With /b gone the inner split has only notes left, so the module itself takes the middle
    // place, at index 1.
    const auto kept = Scenes::trimmed(
        tree, [](const QString& p) { return p == "/b"; }, 16, &leftOut);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->children().at(1).kind(), PaneLayout::Case::module);
    double sum = 0;
    for (double f : kept->fractions())
        sum += f;
    // Compared with a tolerance because adding fractions such as 0.2 and 0.4 as doubles may not
    // give exactly 1.
    EXPECT_NEAR(sum, 1.0, 1e-9);
}

} // namespace
