/*
 * Checks how pictures are found by words, using a reading of each picture that holds the text seen
 * in it and its labels. Words and labels are brought to a common form by stem(), meanings() widens
 * a searched word with related ones, and names() breaks up longer labels. pictures() then returns
 * the paths for which each word is met. The first tests fix these steps one by one, and the last
 * two run them together on small file lists.
 */
#include "FileCore/Library/PictureWords.h"

#include <gtest/gtest.h>

using namespace kestrove;
using PictureWords::Seen;

namespace {

LibraryFile picture(const QString& path) {
    return LibraryFile(path, 1000, Date::fromUnix(1000));
}

// The paths among `files` that answer `words`, with each file's reading.
QSet<QString> answer(const QStringList& words, const QList<std::pair<LibraryFile, Seen>>& files) {
    QList<LibraryFile> list;
    QHash<QString, Seen> seen;
    for (const auto& [file, reading] : files) {
        list.append(file);
        // Readings are keyed by path, so two files in one call need different paths or the later
        // reading replaces the earlier.
        seen.insert(file.path, reading);
    }
    return PictureWords::pictures(words, list, seen);
}

} // namespace

TEST(LibraryPictureWordsTest, StemDropsOnlyAPluralS) {
    // Case and accents are folded first. A final s then goes, except after another s ("dress") or
    // in a three-letter word ("bus", "its"). "glasse" is no real word, but that does no harm, as
    // searched words and labels get the same treatment.
    const std::pair<const char*, const char*> cases[] = {
        {"cats", "cat"}, {"dress", "dress"}, {"bus", "bus"}, {"glasses", "glasse"},
        {"CATS", "cat"}, {"Cafés", "cafe"},  {"its", "its"}, {"", ""},
    };
    for (const auto& [text, stem] : cases)
        EXPECT_EQ(PictureWords::stem(QString::fromUtf8(text)), QString::fromUtf8(stem)) << text;
}

TEST(LibraryPictureWordsTest, MeaningsJoinRelatedWordsOfTheWordAndOfItsStem) {
    // The result holds the stem and the related words, so "boots" itself is replaced by "boot".
    EXPECT_EQ(PictureWords::meanings("Kitty"), (QSet<QString>{"kitty", "cat", "kitten", "feline"}));
    // "boots" is on the left itself; its stem "boot" is not.
    EXPECT_EQ(PictureWords::meanings("boots"), (QSet<QString>{"boot", "shoe", "sneaker", "footwear"}));
    EXPECT_EQ(PictureWords::meanings("ship"),
              (QSet<QString>{"ship", "boat", "cruise ship", "watercraft", "warship"}));
    // A lone combining accent folds to nothing and so has no meanings.
    EXPECT_TRUE(PictureWords::meanings(QString::fromUtf8("\u0301")).isEmpty());
}

TEST(LibraryPictureWordsTest, NamesHoldEachLabelAndTheWordsOfALongerOne) {
    // The longer label stays whole, double space included, beside its separate words; the gap adds
    // no empty word.
    EXPECT_EQ(PictureWords::names({"sunset sunrise", "Cats", "lab  coat"}),
              (QSet<QString>{"sunset sunrise", "sunset", "sunrise", "cat", "lab  coat", "lab", "coat"}));
    const Seen seen(QStringLiteral("CAFÉ Menu"), {"Dogs"});
    EXPECT_EQ(seen.text, "cafe menu");
    EXPECT_EQ(seen.names, QSet<QString>{"dog"});
}

TEST(LibraryPictureWordsTest, RelatedWordsComeFromFortyGroups) {
    const auto& also = PictureWords::also();
    EXPECT_EQ(also.value("kitty"), (QStringList{"cat", "kitten", "feline"}));
    EXPECT_EQ(also.value("t-shirt"), also.value("shirt"));
    EXPECT_EQ(also.value("scarlet"), QStringList{"red"});
    // Words of one group give equal lists, which the set keeps once, so its size is the number of
    // different lists.
    QSet<QStringList> groups;
    for (const QStringList& related : also)
        groups.insert(related);
    // Groups 1 and 7 share no list, and no two groups give the same list.
    EXPECT_EQ(groups.size(), 40);
}

TEST(LibraryPictureWordsTest, WordsMatchByTextLabelsRelatedWordsAndName) {
    const LibraryFile cat = picture("/p/IMG_1.png");
    const Seen catSeen(QString(), {"cat"});
    struct Case {
        QStringList words;
        LibraryFile file;
        Seen seen;
        bool answers;
    };
    // Each word must be met, but each may be met in its own way: "at" by the file name and "cat"
    // by the label. The name can't do it alone, and in "red car" the text gives only "car", so the
    // picture is left out. An empty word list finds nothing here.
    const Case cases[] = {
        {{"cats"}, cat, catSeen, true},
        {{"kitty"}, cat, catSeen, true},
        {{"dog"}, cat, catSeen, false},
        {{QString::fromUtf8("Café")}, cat, Seen("CAFE MENU", {}), true},
        // Two letters never match by text, but may by label or by name.
        {{"at"}, cat, Seen("at the beach", {}), false},
        {{"at"}, cat, Seen(QString(), {"at"}), true},
        {{"at", "cat"}, picture("/p/at-home.png"), catSeen, true},
        // One word by the name and one by the label; by the name alone is not enough.
        {{"beach", "cat"}, picture("/p/beach-cat.png"), catSeen, true},
        {{"beach", "cat"}, picture("/p/beach-cat.png"), Seen("menu", {"dog"}), false},
        {{"dusk"}, cat, Seen(QString(), {"sunset sunrise"}), true},
        {{"glasses"}, cat, Seen(QString(), {"eyeglasses"}), true},
        {{"cruise", "ship"}, cat, Seen(QString(), {"cruise ship"}), true},
        {{"red", "car"}, cat, Seen("car park", {}), false},
        {{QString::fromUtf8("\u0301")}, cat, Seen("\u0301", {}), false},
        {{}, cat, catSeen, false},
        // Only pictures answer.
        {{"cat"}, LibraryFile("/p/clip.mp4", 1000, Date::fromUnix(1000)), catSeen, false},
    };
    for (const Case& c : cases) {
        const QSet<QString> expected = c.answers ? QSet<QString>{c.file.path} : QSet<QString>{};
        // Each row searches a list of just its own file, so the answer is either that path or
        // nothing.
        EXPECT_EQ(answer(c.words, {{c.file, c.seen}}), expected)
            << c.words.join(' ').toStdString() << " / " << c.file.path.toStdString();
    }
}

TEST(LibraryPictureWordsTest, PicturesWithoutAReadingAreSkipped) {
    const QList<LibraryFile> files = {picture("/p/a.png"), picture("/p/b.png")};
    // Only b.png has a reading. a.png is in the list without one and must be passed over, not
    // treated as an error.
    const QHash<QString, Seen> seen = {{"/p/b.png", Seen("cat", {})}};
    EXPECT_EQ(PictureWords::pictures({"cat"}, files, seen), QSet<QString>{"/p/b.png"});
    EXPECT_TRUE(PictureWords::pictures({"cat"}, files, {}).isEmpty());
}
