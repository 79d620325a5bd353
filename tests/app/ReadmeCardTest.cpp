/*
 * Exercises the card that shows a folder's read-me under its files. The first cases call the
 * static steps on their own, on files in a temporary folder: finding the file, making the title,
 * reading the text. The later ones use whole cards: how the folded state passes through a setting,
 * and how a card in a pane's body follows the folder. Following answers later through the event
 * loop, so that case waits on shownFile() before it looks at the card.
 */
#include "Preview/ReadmeCard.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// Gives just the name of the file found, so a case can compare it with a plain string; no read-me
// stays nullopt.
std::optional<QString> found(const TempDir& dir, const QByteArray& folder) {
    const std::optional<QUrl> url = ReadmeCard::readme(dir.url(folder, true));
    if (!url) return std::nullopt;
    return FileUrl::lastComponent(*url);
}

TEST(ReadmeCard, FindingTheReadmeByNameInAnyCase) {
    TempDir dir;
    const struct {
        const char* folder;
        QList<QByteArray> names;
        std::optional<QString> answer;
    } cases[] = {
        {"mixed", {"ReadMe.MD", "other.txt"}, QStringLiteral("ReadMe.MD")},
        {"plain", {"README"}, QStringLiteral("README")},
        {"text", {"readme.txt"}, QStringLiteral("readme.txt")},
        {"long", {"Readme.markdown"}, QStringLiteral("Readme.markdown")},
        {"rst", {"README.rst", "READ_ME.md", "readme.md.bak"}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // A folder for each row keeps one row's files out of another's answer. The "rst" row holds
    // near misses: a foreign extension, an underscore and a trailing suffix.
    for (const auto& c : cases) {
        dir.makeFolder(c.folder);
        for (const QByteArray& name : c.names)
            dir.writeFile(QByteArray(c.folder) + '/' + name, "x");
        EXPECT_EQ(found(dir, c.folder), c.answer) << c.folder;
    }
    // The entry's kind plays no part; a missing folder has none.
    dir.makeFolder("kinds/readme");
    EXPECT_EQ(found(dir, "kinds"), QStringLiteral("readme"));
    EXPECT_EQ(found(dir, "missing"), std::nullopt);
}

// Number signs go wherever they stand in the line, not just in front: "## a # b #" leaves " a  b
// ", trimmed to "a  b" with both inner spaces kept. Blank lines before the first text are skipped,
// and a text of blanks alone gives the bare name.
TEST(ReadmeCard, TitleIsTheNameAndTheFirstLineWithoutNumberSigns) {
    const struct {
        const char* text;
        const char* title;
    } cases[] = {
        {"\n  \n# My Project\nmore", "README.md  \u2014  My Project"},
        {"## a # b #\r\n", "README.md  \u2014  a  b"},
        {"\r\n\tplain start  \n", "README.md  \u2014  plain start"},
        {"", "README.md"},
        {" \n\t\n", "README.md"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadmeCard::titleFor(QStringLiteral("README.md"), QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.title))
            << c.text;
}

TEST(ReadmeCard, ReadingIsSafeAndShowsTheFirstCharactersOnly) {
    TempDir dir;
    dir.writeFile("good.md", "# Hi \xc3\xa9\n");
    // A lone 0xe9 byte is no valid UTF-8, so the file is refused as a whole instead of shown with
    // replacement characters.
    dir.writeFile("bad.md", "caf\xe9\n");
    // Opening a pipe that has no writer blocks a plain read, so a reader that didn't rule it out
    // would hang here.
    ASSERT_EQ(::mkfifo(dir.path("pipe.md").constData(), 0600), 0);
    dir.makeSymlink("link.md", dir.path("good.md"));
    EXPECT_EQ(ReadmeCard::readText(dir.url("good.md")), QStringLiteral("# Hi \u00e9\n"));
    for (const char* name : {"bad.md", "pipe.md", "link.md", "missing.md"})
        EXPECT_EQ(ReadmeCard::readText(dir.url(name)), QString()) << name;

    // A read-me longer than the limit is cut on a whole character.
    QByteArray huge(ReadmeCard::readLimit - 1, 'a');
    // The limit falls between the two bytes of the é: readLimit - 1 letters, then 0xc3 as the last
    // byte inside. The half character must go, which leaves readLimit - 1 characters.
    huge += "\xc3\xa9tail";
    dir.writeFile("huge.md", huge);
    const QString text = ReadmeCard::readText(dir.url("huge.md"));
    EXPECT_EQ(text.size(), ReadmeCard::readLimit - 1);

    ReadmeCard card;
    QString body(50000, QLatin1Char('w'));
    card.show(dir.url("good.md"), body);
    EXPECT_EQ(card.body()->document()->toPlainText().trimmed().size(), ReadmeCard::shownCharacters);
    // The body is cut for display, but the title takes the whole first line, here all 50000
    // letters.
    EXPECT_EQ(card.titleText(), QStringLiteral("good.md  \u2014  ") + body);
}

TEST(ReadmeCard, TheOpenStateIsSharedThroughTheSetting) {
    UserDefaults::standard().remove(ReadmeCard::expandedKey);
    ReadmeCard first;
    EXPECT_FALSE(first.expanded()); // a fresh installation starts folded
    EXPECT_EQ(first.body()->maximumHeight(), 0);
    EXPECT_EQ(first.toggle()->accessibleName(), "Expand");
    first.flip();
    EXPECT_TRUE(first.expanded());
    EXPECT_EQ(first.body()->maximumHeight(), ReadmeCard::bodyHeight);
    EXPECT_EQ(first.toggle()->accessibleName(), "Collapse");
    // A card made after the flip reads the stored state, so it starts open.
    ReadmeCard second;
    EXPECT_TRUE(second.expanded());
    first.flip();
    EXPECT_TRUE(second.expanded()); // others keep their state until made again
    UserDefaults::standard().remove(ReadmeCard::expandedKey);
}

TEST(ReadmeCard, APaneBodyGetsOneCardUnderItsFilesThatFollowsTheFolder) {
    TempDir dir;
    dir.makeFolder("with");
    dir.writeFile("with/README.md", "# Project\n");
    dir.makeFolder("without");

    QWidget body;
    auto* box = new QVBoxLayout(&body);
    box->addWidget(new QLabel(QStringLiteral("files")));
    auto* status = new QLabel(QStringLiteral("status"));
    status->setObjectName(QStringLiteral("StatusLine"));
    box->addWidget(status);

    EXPECT_EQ(ReadmeCard::in(&body, false), nullptr);
    ReadmeCard* card = ReadmeCard::in(&body, true);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(ReadmeCard::in(&body, true), card);
    // The files label is at 0 and the card's margin widget at 1, which pushes the status line to
    // 2.
    EXPECT_EQ(box->indexOf(status), 2); // the card stands before the status line
    EXPECT_EQ(box->itemAt(1)->widget()->objectName(), "ReadmeMargin");

    card->follow(dir.url("with", true));
    ASSERT_TRUE(waitFor([&] { return card->shownFile().has_value(); }));
    EXPECT_FALSE(card->isHidden());
    EXPECT_EQ(card->titleText(), QStringLiteral("README.md  \u2014  Project"));

    card->follow(dir.url("without", true));
    ASSERT_TRUE(waitFor([&] { return !card->shownFile().has_value(); }));
    EXPECT_TRUE(card->isHidden());

    // A folder left before its read-me arrived: the late answer is dropped.
    card->follow(dir.url("with", true));
    card->follow(std::nullopt);
    // That nothing happens can't be waited for, so the late answer gets time to arrive.
    kestrove::test::runFor(200);
    EXPECT_TRUE(card->isHidden());
    EXPECT_FALSE(card->shownFile().has_value());
}

} // namespace
