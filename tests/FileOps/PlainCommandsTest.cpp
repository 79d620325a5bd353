/*
 * Turns English sentences into file commands and checks the parts: the verb, the words saying
 * which files, and any destination, tag, place, grouping or delay. Further tests take a parsed
 * command and check its preview sentence, the items it applies to and the folder it sorts a file
 * into. Time and calendar are fixed, so that words about dates give the same query on every run.
 * The lookup from file name to kind folder is a static hook shared by all commands, so the test
 * that sets it also clears it.
 */
#include "FileOps/Rules/PlainCommands.h"

#include "platform/FileUrl.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kestrove;
using Verb = PlainCommand::Verb;
using Grouping = PlainCommand::Grouping;

namespace {

// UTC keeps the machine's own time zone out of the results.
SearchCalendar utcCalendar() {
  return SearchCalendar{QTimeZone::utc(), Qt::Monday};
}

Date now() {
  return Date::fromDateTime(
      QDateTime(QDate(2024, 6, 15), QTime(10, 0), QTimeZone::utc()));
}

std::optional<PlainCommand> parse(const QString &text) {
  return PlainCommand::parse(text, now(), utcCalendar());
}

// The expected command, apart from its query (always the which-text parsed).
struct Expected {
  Verb verb;
  QString which;
  // A field that a row leaves out, or gives as `{}`, is expected to be absent. An empty string is
  // something else: `move photos to ""` has a destination, and it is empty.
  std::optional<QString> destination = std::nullopt;
  std::optional<QString> tag = std::nullopt;
  std::optional<QString> place = std::nullopt;
  std::optional<Grouping> grouping = std::nullopt;
  std::optional<int64_t> days = std::nullopt;
  bool deep = false;
};

FileItem item(const QString &name, FileItem::Kind kind, Date modified = now()) {
  FileItem i;
  i.name = name;
  i.kind = kind;
  i.modified = modified;
  // Both dates are the same, so a test needn't care which of them a command looks at.
  i.created = modified;
  return i;
}

} // namespace

// Place words count before the destination: everything after "into" is its name, so "Holiday from
// downloads" stays one name. Of two places the last wins, and an unknown one such as "in the
// garden" stays in the which-text. "here" and "in this folder" vanish without setting a place.
// Tags that name a colour take its standard spelling (RED becomes Red), while others are kept as
// typed. An unknown grouping, "by colour", also stays in the which-text.
TEST(PlainCommands, SentencesReadAsCommands) {
  struct C {
    const char *text;
    Expected expected;
  };
  // Delays come out in days: a week is 7, 2 months are 60, a year is 365. A bare 5 counts as days,
  // and so does "3 hours", whose unit isn't known. "a" and "one" are read as 1 but "two" isn't;
  // the sentence then falls back to plain trash with the phrase left in the which-text. So does
  // 9223372036854775807 weeks, since 7 times that overflows 64 bits.
  const std::vector<C> cases = {
      {"move pdfs from downloads into Invoices",
       {Verb::move,
        "pdfs",
        QStringLiteral("Invoices"),
        {},
        QStringLiteral("downloads")}},
      {"throw away old screenshots", {Verb::trash, "old screenshots"}},
      {"throw screenshots", {Verb::trash, "screenshots"}},
      {"delete the files in downloads after 30 days",
       {Verb::expire, "", {}, {}, QStringLiteral("downloads"), {}, 30}},
      {"trash logs after a week", {Verb::expire, "logs", {}, {}, {}, {}, 7}},
      {"trash logs after 2 months", {Verb::expire, "logs", {}, {}, {}, {}, 60}},
      {"trash logs after one year",
       {Verb::expire, "logs", {}, {}, {}, {}, 365}},
      {"trash logs after 3 hours", {Verb::expire, "logs", {}, {}, {}, {}, 3}},
      {"trash logs after 5", {Verb::expire, "logs", {}, {}, {}, {}, 5}},
      {"trash logs after two weeks", {Verb::trash, "logs after two weeks"}},
      {"trash logs after 9223372036854775807 weeks",
       {Verb::trash, "logs after 9223372036854775807 weeks"}},
      {"trash logs after 30 days in downloads",
       {Verb::expire, "logs", {}, {}, {}, {}, 30}},
      {"expire logs after 1 day", {Verb::expire, "logs", {}, {}, {}, {}, 1}},
      {"sort everything in downloads by month",
       {Verb::organize,
        "",
        {},
        {},
        QStringLiteral("downloads"),
        Grouping::month}},
      {"move photos by year",
       {Verb::organize, "photos", {}, {}, {}, Grouping::year}},
      {"sort downloads into folders by kind",
       {Verb::organize, "downloads", {}, {}, {}, Grouping::kind}},
      {"group things by colour", {Verb::organize, "by colour"}},
      {"tag invoices as Tax 2024",
       {Verb::tag, "invoices", {}, QStringLiteral("Tax 2024")}},
      {"label receipts with \"Work stuff\"",
       {Verb::tag, "receipts", {}, QStringLiteral("Work stuff")}},
      {"tag invoices RED", {Verb::tag, "invoices", {}, QStringLiteral("Red")}},
      {"Mark my photos gray",
       {Verb::tag, "photos", {}, QStringLiteral("Gray")}},
      {"zip screenshots", {Verb::compress, "screenshots"}},
      {"compress reports into Q2",
       {Verb::compress, "reports", QStringLiteral("Q2")}},
      {"move reports to the folder Archive",
       {Verb::move, "reports", QStringLiteral("Archive")}},
      {"move reports to Archive folder",
       {Verb::move, "reports", QStringLiteral("Archive")}},
      {"put reports into a new folder called Old Stuff",
       {Verb::move, "reports", QStringLiteral("Old Stuff")}},
      {"move photos into Holiday from downloads",
       {Verb::move, "photos", QStringLiteral("Holiday from downloads")}},
      {"move photos to \"\"", {Verb::move, "photos", QString()}},
      {"copy notes to “My Notes”",
       {Verb::copy, "notes", QStringLiteral("My Notes")}},
      {"move photos recursively into Holiday",
       {Verb::move, "photos", QStringLiteral("Holiday"), {}, {}, {}, {}, true}},
      {"move photos in all subfolders into Holiday",
       {Verb::move, "photos", QStringLiteral("Holiday"), {}, {}, {}, {}, true}},
      {"move photos and subfolders into Holiday",
       {Verb::move, "photos", QStringLiteral("Holiday"), {}, {}, {}, {}, true}},
      {"move photos here into Holiday",
       {Verb::move, "photos", QStringLiteral("Holiday")}},
      {"move photos in this folder into Holiday",
       {Verb::move, "photos", QStringLiteral("Holiday")}},
      {"move photos on my desktop folder into Holiday",
       {Verb::move,
        "photos",
        QStringLiteral("Holiday"),
        {},
        QStringLiteral("desktop")}},
      {"move photos in downloads from desktop into X",
       {Verb::move,
        "photos",
        QStringLiteral("X"),
        {},
        QStringLiteral("desktop")}},
      {"  MOVE   big   files in the garden to Y  ",
       {Verb::move, "big in the garden", QStringLiteral("Y")}},
  };
  for (const C &c : cases) {
    SCOPED_TRACE(c.text);
    // Some sentences contain curly quotes, hence the decoding as UTF-8.
    const auto command = parse(QString::fromUtf8(c.text));
    ASSERT_TRUE(command);
    const Expected &e = c.expected;
    EXPECT_EQ(command->verb, e.verb);
    EXPECT_EQ(command->which, e.which);
    EXPECT_EQ(command->destination, e.destination);
    EXPECT_EQ(command->tag, e.tag);
    EXPECT_EQ(command->place, e.place);
    EXPECT_EQ(command->grouping, e.grouping);
    EXPECT_EQ(command->days, e.days);
    EXPECT_EQ(command->deep, e.deep);
    // The query comes from the which-text alone; place, delay and tag are kept beside it and don't
    // narrow it.
    EXPECT_EQ(command->query,
              SearchQuery::parse(e.which, now(), utcCalendar()));
  }
}

TEST(PlainCommands, SentencesThatAreNoCommands) {
  // The verb must be the first word, in its plain form, with nothing attached: "please move",
  // "moving" and "move," all fail. Moving and copying need a destination and tagging needs a name.
  // "expire" needs a delay it can read; unlike "trash", it has no meaning without one.
  for (const char *text :
       {"", "   ", "hello world", "move, photos to X", "copy photos",
        "move photos to", "tag invoices", "tag invoices as", "expire logs",
        "expire logs after two weeks", "moving photos to X",
        "please move photos to X"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(QString::fromUtf8(text)), std::nullopt);
  }
}

TEST(PlainCommands, PreviewSentences) {
  const auto describe = [](const char *text, int64_t count) {
    // Dereferences the result directly, so the sentences used below must be ones that parse.
    return parse(text)->describe(count);
  };
  // Just 1 takes the singular; 0 is plural like the rest.
  EXPECT_EQ(describe("move pdfs to Tax", 1), "Move 1 file into “Tax”");
  EXPECT_EQ(describe("copy pdfs to Tax", 0), "Copy 0 files into “Tax”");
  EXPECT_EQ(describe("trash logs", 4), "Move 4 files to the Trash");
  EXPECT_EQ(describe("tag invoices as Tax", 2), "Tag 2 files “Tax”");
  EXPECT_EQ(describe("sort downloads by year", 2),
            "Put 2 files into folders by year");
  // With no grouping named, sorting goes by kind.
  EXPECT_EQ(describe("sort downloads", 2), "Put 2 files into folders by kind");
  EXPECT_EQ(describe("zip screenshots", 3),
            "Compress 3 files into one zip file");
  // The extension is added to the name the user gave.
  EXPECT_EQ(describe("zip screenshots to Shots", 3),
            "Compress 3 files into “Shots.zip”");
  // Files and days take their plural separately: 1 file can wait 2 days.
  EXPECT_EQ(describe("trash logs after 1 day", 1),
            "Move 1 file to the Trash in 1 day");
  EXPECT_EQ(describe("trash logs after 2 days", 1),
            "Move 1 file to the Trash in 2 days");
}

TEST(PlainCommands, WhichItemsACommandConcerns) {
  // "everything" means plain files. Folders, packages and links are left out unless the query asks
  // otherwise.
  const auto trashAll = *parse("trash everything");
  EXPECT_TRUE(trashAll.matches(item("a.txt", FileItem::Kind::file)));
  EXPECT_FALSE(trashAll.matches(item("Folder", FileItem::Kind::folder)));
  EXPECT_FALSE(trashAll.matches(item("Tool.app", FileItem::Kind::package)));
  EXPECT_FALSE(trashAll.matches(item("link", FileItem::Kind::symlink)));

  PlainCommand folders = trashAll;
  // Folders are matched when they are the one kind asked for; adding pdf beside it, as below,
  // leaves them out again.
  folders.query.kinds = {SearchQuery::Kind::folder};
  EXPECT_TRUE(folders.matches(item("Folder", FileItem::Kind::folder)));
  folders.query.kinds = {SearchQuery::Kind::folder, SearchQuery::Kind::pdf};
  EXPECT_FALSE(folders.matches(item("Folder", FileItem::Kind::folder)));
}

TEST(PlainCommands, FolderNamesForOrganize) {
  // Half an hour before midnight UTC on 31 May is 08:30 on 1 June in Tokyo, nine hours ahead, so
  // the month folder depends on the calendar passed in.
  const Date lateMay = Date::fromDateTime(
      QDateTime(QDate(2023, 5, 31), QTime(23, 30), QTimeZone::utc()));
  const FileItem file = item("photo.jpg", FileItem::Kind::file, lateMay);
  EXPECT_EQ(parse("sort all by month")->folderFor(file, utcCalendar()),
            "2023-05");
  EXPECT_EQ(parse("sort all by month")
                ->folderFor(file, {QTimeZone("Asia/Tokyo"), Qt::Monday}),
            "2023-06");
  EXPECT_EQ(parse("sort all by year")->folderFor(file, utcCalendar()), "2023");
  const auto byKind = *parse("sort all by kind");
  // While the hook is unset, there is no folder to name for a kind.
  EXPECT_EQ(byKind.folderFor(file, utcCalendar()), std::nullopt);
  // The hook is looked up at the time of the call, so `byKind`, parsed before it was set, uses it
  // too.
  PlainCommand::kindFolder = [](const QString &name) {
    return name.endsWith(QLatin1String(".jpg")) ? QStringLiteral("Pictures")
                                                : QStringLiteral("Other");
  };
  EXPECT_EQ(byKind.folderFor(file, utcCalendar()), "Pictures");
  // Being static, it would otherwise stay set for the tests that run afterwards.
  PlainCommand::kindFolder = {};
}

TEST(PlainCommands, Tables) {
    // Several words can lead to one verb, as "throw", "delete" and "trash" do, so this counts
    // table entries. Adding a word means changing the number here.
    EXPECT_EQ(PlainCommand::verbs().size(), 23);
    // Joined into one string, the check covers the order of the places as well as their names.
    EXPECT_EQ(PlainCommand::places().join(' '), "downloads desktop documents pictures movies music home");
}
