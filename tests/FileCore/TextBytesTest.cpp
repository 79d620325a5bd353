#include "FileCore/Library/ContentSearch.h"
#include "FileCore/Library/TextBytes.h"
#include "FileCore/NameKey.h"

#include <gtest/gtest.h>

using namespace kestrove;

// Searching the bytes gives the answer the folded text gives: across case,
// accents in the text or the word, short words as whole words next to
// accented letters, and words missing.
TEST(TextBytes, AnswersAsTheFoldedTextDoes) {
    struct Case {
        const char* text;
        QStringList words;
        bool holds;
    };
    const Case cases[] = {
        {"We fly to ZANZIBAR in May", {"zanzibar"}, true},
        {"We fly to ZANZIBAR in May", {"zanzibar", "june"}, false},
        {"plain ascii only", {"zanzibar"}, false},
        {"Caf\xC3\xA9 Zanz\xC3\xAD" "bar", {"zanzibar"}, true}, // an accented letter folds into the word
        {"Zanzi\xC3\x9F", {"zanziss"}, true},                   // one letter folds into two
        {"caf\xC3\xA9 au lait", {"cafe", "lait"}, true},
        {"r\xC3\xA9sum\xC3\xA9", {"resume"}, true},
        {"r\xC3\xA9sum\xC3\xA9", {"r\xC3\xA9sum\xC3\xA9"}, true}, // a word that is not ASCII
        {"to: invoice", {"to", "invoice"}, true},
        {"into the invoice", {"to", "invoice"}, false},           // short words are whole words
        {"\xC3\xA9to invoice", {"to", "invoice"}, false},         // ... also beside an accented letter
        {"\xC2\xA0to\xC2\xA0 invoice", {"to", "invoice"}, true},  // ... and found beside other spaces
        {"\xEF\xBD\x9A\xEF\xBD\x81\xEF\xBD\x8E\xEF\xBD\x9A\xEF\xBD\x89\xEF\xBD\x82\xEF\xBD\x81\xEF\xBD\x92",
         {"zanzibar"}, true}, // full-width letters
        {"", {"zanzibar"}, false},
        // Longer texts are lowered sixteen bytes at a time: capitals on both
        // sides of a step, and an accented letter inside the first step.
        {"The trip takes us to ZANZIBAR and back", {"zanzibar", "trip"}, true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ abcdefghijklmnopqrstuvwxyz", {"mnopq", "@[`{"}, true},
        {"Zanz\xC3\xAD" "bar lies far off the coast", {"zanzibar"}, true},
        {"A long text of plain ASCII that holds no such word", {"zanzibar"}, false},
    };
    for (const Case& c : cases) {
        const QStringList folded = ContentSearch::foldedWords(c.words);
        const QByteArrayView text(c.text);
        ASSERT_EQ(ContentSearch::holdsAll(NameKey::fold(QString::fromUtf8(text)), folded), c.holds) << c.text;
        const std::optional<bool> answer = TextBytes::holdsAllAscii(text, folded);
        EXPECT_EQ(answer.value_or(c.holds), c.holds) << c.text;
    }
}

TEST(TextBytes, BinaryByTheFirstBlock) {
    const struct {
        QByteArray block;
        bool mustBeUtf8;
        bool binary;
    } cases[] = {
        {"plain text\n", true, false},
        {QByteArray("text\0more", 9), false, true},
        {"caf\xC3\xA9", true, false},
        {"caf\xC3", true, false},         // a character cut off at the block's end
        {"\xFF\xD8\xFF\xE0 jpeg", true, true}, // not UTF-8, for a name of no type
        {"\xFF\xD8\xFF\xE0 jpeg", false, false}, // a named text type keeps other encodings
        {"\xC3(", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextBytes::looksBinary(c.block, c.mustBeUtf8), c.binary) << c.block.toHex().constData();
}
