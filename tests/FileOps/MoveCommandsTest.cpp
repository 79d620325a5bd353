/*
 * Checks how the text of a move command becomes lines, how a command survives being stored as
 * JSON, and how one line becomes a move into a resolved destination. The tests follow the path a
 * command takes: its text is split into lines, each line is read by Rule::move, and the
 * destination is resolved by MovePlan::resolve against the command's folder. No file is moved
 * here; the tests that touch the disk make folders because resolving looks at what the base folder
 * holds.
 */
#include "FileOps/Rules/MoveCommands.h"
#include "FileOps/Rules/MovePlan.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Noon UTC on 5 March 2024. A fixed clock keeps lines with an age, such as "older than 30 days",
// from depending on the day the tests run.
const Date now = Date::fromUnix(1709640000.0);

// Standardises the path before decoding it, so expected values can be plain strings without regard
// to how the URL spells its folder.
QString pathOf(const QUrl& url) {
    return FileName::decode(FileUrl::standardizedPath(FileUrl::path(url)));
}

} // namespace

// Each line is trimmed first and judged afterwards, which is why "\t#also" counts as a comment and
// "   " as blank. A "#" further along, as in "pdfs # not a comment", stays part of the line.
// Breaks include the Unicode separators, NEL, vertical tab and form feed, and "\r\n" leaves no
// empty line behind.
TEST(MoveCommandsTest, TheTextIsCutIntoTrimmedLinesWithoutCommentsOrBlanks) {
    const std::pair<QString, QStringList> cases[] = {
        {"a\n\n# note\n  b → X \t", {"a", "b → X"}},
        {"a\r\nb", {"a", "b"}},
        {QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c" + QChar(0x85) + "d\vX\fY",
         {"a", "b", "c", "d", "X", "Y"}},
        {"   \n#only\n\t#also", {}},
        {"", {}},
        {"pdfs # not a comment", {"pdfs # not a comment"}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(MoveCommand("", "~", text, false).lines(), lines) << text.toStdString();
}

TEST(MoveCommandsTest, ACommandIsStoredWithItsKeysInOrderAndReadStrictly) {
    MoveCommand command("Tidy", "~/Downloads", "pdfs → Invoices\nimages → Pictures", true);
    const QByteArray json = command.toJson();
    // Compares the raw bytes, so key order, compact spacing and the upper-case id without braces
    // are all fixed. QJsonObject sorts its keys, so a comparison of objects would not notice a
    // changed order.
    EXPECT_EQ(json,
              "{\"id\":\"" + command.id.toString(QUuid::WithoutBraces).toUpper().toUtf8() +
                  "\",\"name\":\"Tidy\",\"folder\":\"~/Downloads\",\"text\":\"pdfs → Invoices\\nimages → "
                  "Pictures\",\"deep\":true}");
    const QByteArray list = MoveCommand::encodeList({command, MoveCommand("", "/x", "", false)});
    const std::optional<QList<MoveCommand>> read = MoveCommand::decodeList(list);
    // The asserts come before at(0), because reading a missing optional or a short list would
    // crash the run instead of failing the test.
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2);
    EXPECT_EQ(read->at(0), command);

    QJsonObject object = QJsonDocument::fromJson(json).object();
    // An unknown key is ignored, so a record with additional fields can still be read. The object
    // keeps this key for the checks below, which shows that their failures come from the one
    // change each makes.
    object.insert("extra", 1);
    EXPECT_EQ(MoveCommand::fromJson(object), command);
    // Every field is required: no default is filled in when one is absent, not even for an empty
    // name or a false flag.
    for (const char* key : {"id", "name", "folder", "text", "deep"}) {
        QJsonObject missing = object;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(MoveCommand::fromJson(missing)) << key;
    }
    // Types are not converted, so the string "true" doesn't pass for the boolean.
    QJsonObject wrong = object;
    wrong.insert("deep", "true");
    EXPECT_FALSE(MoveCommand::fromJson(wrong));
    // Starts again from the good object, so that the bad "deep" value doesn't hide the result for
    // the id. "12" has the right type but isn't a UUID.
    wrong = object;
    wrong.insert("id", "12");
    EXPECT_FALSE(MoveCommand::fromJson(wrong));
    // One bad record spoils the list.
    EXPECT_FALSE(MoveCommand::decodeList("[" + json + ",{\"id\":1}]"));
    // The top level must be an array; an empty object is refused rather than read as an empty
    // list.
    EXPECT_FALSE(MoveCommand::decodeList("{}"));
}

// A relative text is joined to the base folder, "~" to the home folder, and "/" starts at the
// root. A first part naming a standard folder leads there in any case, so "documents/Tax" ends in
// the user's Documents folder. Doubled and trailing slashes vanish, and an empty text means the
// base itself.
TEST(MoveCommandsTest, DestinationsResolveAgainstTheFolderOrAStandardFolder) {
    TempDir dir;
    const QUrl base = FileUrl::fromPath(dir.path("base"), true);
    dir.makeFolder("base");
    const QString home = FileName::decode(SupportPaths::home());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString b = FileName::decode(dir.path("base"));
    const std::pair<const char*, QString> cases[] = {
        {"Invoices", b + "/Invoices"},
        {"Invoices/2024", b + "/Invoices/2024"},
        {"Invoices//2024/", b + "/Invoices/2024"},
        {"", b},
        {"/", "/"},
        {"~/Archive", home + "/Archive"},
        {"~", home},
        {"/Volumes/Disk/Old", "/Volumes/Disk/Old"},
        {"Documents", documents},
        {"documents/Tax", documents + "/Tax"},
    };
    for (const auto& [text, expected] : cases) {
        const QUrl resolved = MovePlan::resolve(QString::fromUtf8(text), base);
        // The destination has to be a directory URL even where nothing exists at that path yet, as
        // with "/Volumes/Disk/Old".
        EXPECT_TRUE(FileUrl::isDirectoryUrl(resolved)) << text;
        EXPECT_EQ(pathOf(resolved), expected) << text;
    }
    // The folder's own item of that name comes first.
    dir.makeFolder("base/Documents");
    EXPECT_EQ(pathOf(MovePlan::resolve("Documents", base)), b + "/Documents");
    // The lower-case spelling still reaches the standard folder although base/Documents now
    // exists.
    EXPECT_EQ(pathOf(MovePlan::resolve("documents/Tax", base)), documents + "/Tax");
}

// The base folder is not created here, so reading a line must not depend on its being there.
TEST(MoveCommandsTest, LinesReadAsMovesIntoADestination) {
    TempDir dir;
    const QUrl base = FileUrl::fromPath(dir.path("base"), true);
    const QString b = FileName::decode(dir.path("base"));
    const std::optional<MoveLine> line = Rule::move("pdfs → Invoices", base, now);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->which, "pdfs");
    EXPECT_EQ(pathOf(line->destination), b + "/Invoices");
    EXPECT_FALSE(line->deep);
    EXPECT_EQ(line->rule.name, "pdfs → Invoices");
    EXPECT_EQ(line->rule.folder, b);
    EXPECT_TRUE(line->rule.enabled);
    EXPECT_TRUE(line->rule.matchAll);
    EXPECT_EQ(line->rule.conditions, QList<Rule::Condition>{Rule::Condition::words("pdfs")});
    EXPECT_EQ(line->rule.actions, QList<Rule::Action>{Rule::Action::moveTo(b + "/Invoices")});

    // Every arrow reads alike; a verb word in any case is kept.
    const char* same[] = {
        "screenshots older than 30 days -> Archive", "screenshots older than 30 days => Archive",
        "screenshots older than 30 days ⇒ Archive",  "screenshots older than 30 days ⟶ Archive",
        "screenshots older than 30 days → Archive",
    };
    for (const char* text : same) {
        const std::optional<MoveLine> read = Rule::move(QString::fromUtf8(text), base, now);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->which, "screenshots older than 30 days") << text;
        EXPECT_EQ(pathOf(read->destination), b + "/Archive") << text;
    }
    for (const char* text :
         {"move pdfs into Invoices", "put pdfs into Invoices", "Move pdfs into Invoices"}) {
        const std::optional<MoveLine> read = Rule::move(QString::fromUtf8(text), base, now);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->which, "pdfs") << text;
    }
    // With nothing before the arrow the description is empty, and the line still reads as a move.
    const std::optional<MoveLine> everything = Rule::move("→ Archive", base, now);
    ASSERT_TRUE(everything);
    EXPECT_EQ(everything->which, "");
    // "from downloads" is taken out of the description, and the destination is still resolved
    // against the base folder.
    const std::optional<MoveLine> place = Rule::move("pdfs from downloads → Archive", base, now);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->which, "pdfs");
    EXPECT_EQ(pathOf(place->destination), b + "/Archive");
    const std::optional<MoveLine> deep = Rule::move("pdfs recursively → Archive", base, now);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->deep);

    // A line is refused when it asks for another action (copy, tag), has no destination, sorts by
    // month, or is blank. Refusal is an empty optional, which a plan reports as an unread line.
    for (const char* text : {"copy pdfs → Backup", "tag invoices as Tax", "pdfs", "pdfs →",
                             "photos by month → Archive", "", "   "})
        EXPECT_FALSE(Rule::move(QString::fromUtf8(text), base, now)) << text;
}
