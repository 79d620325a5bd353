/*
 * Searches a small picture folder by words, with a reader that makes up each picture's text and
 * labels from its file name. `find` passes the words, the folder and the index to
 * `PictureSearch::run` and gathers the names from the batches it delivers. The index is shared by
 * all searches of one fixture, so the read counter shows what was answered from it.
 */
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Finders/PictureSearch.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

struct PictureSearchFixture {
    TempDir dir;
    // Needs `dir` to exist first, so the order of these two members matters.
    PictureIndex index{dir.path("support/PictureIndex.json")};
    int reads = 0;

    PictureSearchFixture() {
        // What each picture "shows", by name.
        index.reader = [this](const QUrl& url) {
            ++reads;
            const QString name = FileUrl::lastComponent(url);
            PictureIndex::Entry entry;
            // Also fits the copies in .cache and Photos.app below, so they would turn up under
            // "red" if the walk entered hidden folders or packages.
            if (name.startsWith(u"park")) {
                entry.text = QStringLiteral("Car park");
                entry.labels = {QStringLiteral("red"), QStringLiteral("vehicle")};
            } else if (name.startsWith(u"boat")) {
                entry.labels = {QStringLiteral("catamaran")};
            } else if (name.startsWith(u"cafe")) {
                entry.text = QStringLiteral("Café Crème 3,20");
            }
            return entry;
        };
        dir.writeFile("Pictures/park.jpg", "x");
        dir.writeFile("Pictures/boat.png", "x");
        dir.writeFile("Pictures/Trips/cafe.pdf", "x");
        dir.writeFile("Pictures/.cache/park-copy.jpg", "x");
        dir.writeFile("Pictures/Photos.app/park-inside.jpg", "x");
        dir.writeFile("Pictures/Photos.app/Contents/Info.plist", "<plist/>");
        dir.writeFile("Pictures/park.txt", "x"); // not a picture
        dir.writeFile("Pictures/park", "x");     // no extension
    }
    // An empty `cancelled` means the search runs to its end. Collecting into a set hides the order
    // of the batches.
    QSet<QString> find(const QStringList& words, std::function<bool()> cancelled = {}) {
        SearchQuery query;
        query.words = words;
        QSet<QString> names;
        PictureSearch::run(query, dir.url("Pictures", true), index, cancelled,
                           [&](QList<FileItem> batch) {
                               for (const FileItem& item : batch)
                                   names.insert(item.name);
                           });
        return names;
    }
};

} // namespace

TEST(PictureSearchTest, EveryWordIsFoundInTheTextOrTheLabels) {
    PictureSearchFixture f;
    // Words match regardless of case and accents and within longer words: "cat" finds "catamaran".
    // "red" is a label and "car" is in the text, but one picture must have them all.
    const std::pair<QStringList, QSet<QString>> cases[] = {
        {{"red", "car"}, {"park.jpg"}},
        {{"CAR", "Red"}, {"park.jpg"}},
        {{"cat"}, {"boat.png"}},
        {{"creme"}, {"cafe.pdf"}},
        {{"red", "boat"}, {}},
    };
    for (const auto& [words, expected] : cases)
        EXPECT_EQ(f.find(words), expected) << words.join(u' ').toStdString();
    // Three pictures, each read once for all those searches; the index is saved.
    EXPECT_EQ(f.reads, 3);
    EXPECT_TRUE(test::exists(f.dir.path("support/PictureIndex.json")));
}

TEST(PictureSearchTest, NoWordsOrACancelledWalkDoNothing) {
    PictureSearchFixture f;
    EXPECT_TRUE(f.find({}).isEmpty());
    // Cancelled from the first question on, so not even one picture is read.
    EXPECT_TRUE(f.find({"red"}, [] { return true; }).isEmpty());
    EXPECT_EQ(f.reads, 0);
    EXPECT_FALSE(test::exists(f.dir.path("support/PictureIndex.json")));
}
