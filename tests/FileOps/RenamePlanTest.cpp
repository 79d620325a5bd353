/*
 * Builds rename plans from item URLs, a list of steps and hand-edited names, then checks the new
 * names, problems and notes each plan works out. Most tests pass in a Fake whose callbacks answer
 * three questions in place of the disk: does a name exist, what date does an item have, and does
 * its folder ignore case. The others build a temporary folder and leave some or all callbacks out,
 * so the plan's own defaults read real files. Planning and renaming are separate: the constructor
 * computes the entries, and a single test goes on to call apply and looks at the folder
 * afterwards.
 */
#include "FileOps/Rename/RenamePlan.h"

#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/VolumeFacts.h"

#include <QDateTime>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrove;
using Step = RenameStep;
using Source = RenameStep::DateSource;

namespace {

// Noon UTC keeps the year the same in every local zone, even for 1 January: at twelve hours behind
// UTC it is still midnight of that same day. The tests format dates as a bare year, so they don't
// depend on the machine's time zone.
Date noon(int year, int month, int day) {
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc()));
}

// Items that need not exist: nothing exists, no dates but the modification date.
struct Fake {
    // Holds last path components without their folder, so "b.txt" counts as existing in /p and /q
    // alike. The lookup is by exact spelling even when a test passes caseless, so a case has to
    // list each spelling that should be found.
    QSet<QString> existing;
    // Counts calls to the existence test, so a test can prove that the plan decided without
    // asking.
    int existsAsked = 0;
    // The returned function points back at this Fake instead of copying the set. The Fake must
    // outlive its use, and names put into existing later are seen by functions handed out earlier.
    RenamePlan::ExistsTest exists() {
        return [this](const QUrl& url) {
            ++existsAsked;
            return existing.contains(FileUrl::lastComponent(url));
        };
    }
    // Names in every folder compared ignoring case, as on a FAT volume.
    static bool caseless(const QByteArray&) { return true; }
    // Makes names that differ in case count as different names, the opposite answer to caseless.
    static bool exact(const QByteArray&) { return false; }
    // The two sources with a date get different years, 2023 for modified and 2022 for created, so
    // the year in a new name tells which one was read. Any other source gives nullopt, which is
    // what sends the plan to its fallback.
    static std::optional<Date> date(const QUrl&, Source source) {
        if (source == Source::modified) return noon(2023, 1, 2);
        if (source == Source::created) return noon(2022, 1, 1);
        return std::nullopt;
    }
};

QUrl at(const char* path) {
    return FileUrl::fromPath(path);
}

// Keeps the order of the entries, so a list compared with this one checks the order as well as the
// names.
QStringList newNames(const RenamePlan& plan) {
    QStringList out;
    for (const auto& e : plan.entries)
        out << e.newName;
    return out;
}

// An entry without a problem becomes an empty string, so the result has one element per entry and
// the expected lists can write "" for an item that is fine.
QStringList problemsOf(const RenamePlan& plan) {
    QStringList out;
    for (const auto& e : plan.entries)
        out << e.problem.value_or(QString());
    return out;
}

} // namespace

TEST(RenamePlan, RunsTheStepsAndKeepsTheExtension) {
    Fake fake;
    const QList<QUrl> urls = {at("/p/IMG_1.jpg"), at("/p/IMG_2.jpg"), at("/p/IMG_3.jpg")};
    const RenamePlan plan(urls, {Step::format("Trip", 1, 2, " ", false)}, {}, Date::now(), fake.exists(),
                          Fake::date);
    // The step replaces the whole base name and numbers the items in list order, from 1 and padded
    // to two digits. IMG_2.jpg is second, so it becomes "Trip 02", and its .jpg is put back
    // afterwards.
    EXPECT_EQ(newNames(plan), (QStringList{"Trip 01.jpg", "Trip 02.jpg", "Trip 03.jpg"}));
    EXPECT_TRUE(plan.isValid());
    EXPECT_TRUE(plan.problems().isEmpty());
}

TEST(RenamePlan, NothingChangingIsNotValid) {
    Fake fake;
    const RenamePlan plan({at("/p/a.txt"), at("/p/b.txt"), at("/p/c.txt")},
                          {Step::pattern("{name}", {1, 1, 0}, Source::modified, "")}, {}, Date::now(),
                          fake.exists(), Fake::date);
    // The pattern rebuilds each name as it was, so there is no problem to report and yet nothing
    // to do. An empty problem list is therefore not enough for isValid, and an empty plan is not
    // valid either.
    EXPECT_EQ(newNames(plan), (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(plan.problems().isEmpty());
    EXPECT_FALSE(plan.isValid());
    EXPECT_FALSE(RenamePlan().isValid());
}

TEST(RenamePlan, SplitsNamesLikeTheFileManager) {
    test::TempDir dir;
    dir.makeFolder("My.Folder");
    dir.makeFolder("Tool.app");
    dir.writeFile("Tool.app/Contents/Info.plist", "<plist/>");
    dir.writeFile(".bashrc");
    dir.writeFile("memo.");
    dir.writeFile("archive.tar.gz");
    // Each item covers one way of finding the extension. The dot in a plain folder's name, a
    // leading dot and a trailing dot start none, while Tool.app keeps .app although it is a
    // folder. With two dots only the last part counts, so archive.tar.gz splits before .gz. The
    // last item isn't on disk and still splits at its dot.
    const QList<QUrl> urls = {dir.url("My.Folder"), dir.url("Tool.app"),       dir.url(".bashrc"),
                              dir.url("memo."),     dir.url("archive.tar.gz"), dir.url("missing.txt")};
    // No callbacks are passed, so the plan looks at the real items. That matters here because
    // My.Folder and Tool.app have names of the same shape and still split differently.
    const RenamePlan plan(urls, {Step::add("-x", true)});
    EXPECT_EQ(newNames(plan), (QStringList{"My.Folder-x", "Tool-x.app", ".bashrc-x", "memo.-x",
                                           "archive.tar-x.gz", "missing-x.txt"}));
}

TEST(RenamePlan, ManualNamesWinAndAreTakenWhole) {
    Fake fake;
    const QUrl a = at("/p/a.txt"), b = at("/p/b.txt"), n = at("/p/notes.txt");
    // The step alone would give "zza.txt", but a hand-edited name replaces the result of the
    // steps. It also brings its own extension or none, so notes.txt becomes plain "Notes". The
    // first two items swap names, which is allowed because each one gives up the name the other
    // takes.
    const RenamePlan plan({a, b, n}, {Step::add("zz", false)}, {{a, "b.txt"}, {b, "a.txt"}, {n, "Notes"}},
                          Date::now(), fake.exists(), Fake::date);
    EXPECT_EQ(newNames(plan), (QStringList{"b.txt", "a.txt", "Notes"}));
    EXPECT_TRUE(plan.isValid());
}

TEST(RenamePlan, NameConflicts) {
    // The problems list has one string per URL, in the same order, with "" where the item should
    // have none.
    struct C {
        const char* label;
        QList<QUrl> urls;
        QHash<QUrl, QString> edited;
        QSet<QString> existing;
        QStringList problems;
    };
    // The placeholder takes the item's own new name. Two items that clash by case alone therefore
    // get different messages, each in its own spelling.
    const QString dup = QStringLiteral("Another item would also be named “%1”.");
    // In the case with B.TXT, the set of existing names doesn't contain "b.txt", so the problem
    // has to come from comparing the plan's items, and the unchanged item is reported too. A
    // target held by a plan item that moves away is free. A colon or leading dot is refused when
    // it is new but accepted when the name already had it. Length is measured in encoded bytes:
    // 128 times U+00E9 is 128 characters but 256 bytes in UTF-8, one over the 255 that pass.
    const std::vector<C> cases = {
        {"same name twice, differing in case",
         {at("/p/1.jpg"), at("/p/2.jpg")},
         {{at("/p/1.jpg"), "Photo.jpg"}, {at("/p/2.jpg"), "photo.JPG"}},
         {},
         {dup.arg("Photo.jpg"), dup.arg("photo.JPG")}},
        {"same name in two folders",
         {at("/p/1.jpg"), at("/q/2.jpg")},
         {{at("/p/1.jpg"), "Photo.jpg"}, {at("/q/2.jpg"), "Photo.jpg"}},
         {},
         {"", ""}},
        {"onto an unchanged item of the plan",
         {at("/p/a.txt"), at("/p/B.TXT")},
         {{at("/p/a.txt"), "b.txt"}},
         {"B.TXT"},
         {dup.arg("b.txt"), dup.arg("B.TXT")}},
        {"onto an item outside the plan",
         {at("/p/a.txt")},
         {{at("/p/a.txt"), "b.txt"}},
         {"b.txt"},
         {"“b.txt” already exists."}},
        {"onto an item of the plan that moves away",
         {at("/p/a.txt"), at("/p/b.txt")},
         {{at("/p/a.txt"), "b.txt"}, {at("/p/b.txt"), "c.txt"}},
         {"b.txt"},
         {"", ""}},
        {"a folder and an item inside it, both renamed",
         {at("/p/Trip"), at("/p/Trip/day/1.jpg")},
         {{at("/p/Trip"), "Trip 2024"}, {at("/p/Trip/day/1.jpg"), "first.jpg"}},
         {},
         {"", "“1.jpg” is inside “Trip”, which is renamed too. Rename the folder and what it holds one after "
              "the other."}},
        {"an item inside a folder of the plan that keeps its name",
         {FileUrl::fromPath("/p/Trip", true), at("/p/Trip/1.jpg")},
         {{at("/p/Trip/1.jpg"), "first.jpg"}},
         {},
         {"", ""}},
        {"a folder renamed with an unchanged item inside it",
         {FileUrl::fromPath("/p/Trip", true), at("/p/Trip/1.jpg")},
         {{FileUrl::fromPath("/p/Trip", true), "Trip 2024"}},
         {},
         {"", ""}},
        {"a sibling whose name starts like the folder's",
         {at("/p/Trip"), at("/p/Trips/1.jpg")},
         {{at("/p/Trip"), "Trip 2024"}, {at("/p/Trips/1.jpg"), "first.jpg"}},
         {},
         {"", ""}},
        {"colon", {at("/p/a.txt")}, {{at("/p/a.txt"), "x:y.txt"}}, {}, {"A name can't contain “:”."}},
        {"colon kept", {at("/p/x:y.txt")}, {{at("/p/x:y.txt"), "x:y.txt"}}, {}, {""}},
        {"hidden",
         {at("/p/a.txt")},
         {{at("/p/a.txt"), ".env"}},
         {},
         {"A name starting with “.” would hide the item."}},
        {"hidden kept", {at("/p/.env")}, {}, {}, {""}},
        {"empty", {at("/p/a.txt")}, {{at("/p/a.txt"), ""}}, {}, {"A name can't be empty."}},
        {"only spaces", {at("/p/a.txt")}, {{at("/p/a.txt"), "   "}}, {}, {"A name can't be empty."}},
        {"slash", {at("/p/a.txt")}, {{at("/p/a.txt"), "a/b"}}, {}, {"A name can't contain “/”."}},
        {"NUL",
         {at("/p/a.txt")},
         {{at("/p/a.txt"), QString("a") + QChar(0) + "b"}},
         {},
         {"A name can't contain a NUL character."}},
        {"dot", {at("/p/a.txt")}, {{at("/p/a.txt"), "."}}, {}, {"“.” is reserved by the system."}},
        {"dot dot", {at("/p/a.txt")}, {{at("/p/a.txt"), ".."}}, {}, {"“..” is reserved by the system."}},
        {"255 bytes is fine", {at("/p/a.txt")}, {{at("/p/a.txt"), QString(255, 'x')}}, {}, {""}},
        {"256 bytes is too long",
         {at("/p/a.txt")},
         {{at("/p/a.txt"), QString(256, 'x')}},
         {},
         {"That name is too long."}},
        {"too long in bytes, not characters",
         {at("/p/a.txt")},
         {{at("/p/a.txt"), QString(128, QChar(0xE9))}},
         {},
         {"That name is too long."}},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.label);
        Fake fake;
        fake.existing = c.existing;
        // The step list is empty, so an item missing from the edited names keeps its name. All
        // cases run with case ignored, which the first and third rely on for their clash.
        const RenamePlan plan(c.urls, {}, c.edited, Date::now(), fake.exists(), Fake::date, Fake::caseless);
        EXPECT_EQ(problemsOf(plan), c.problems);
        // The plan's own problem list leaves out the items without one. In Qt an empty and a null
        // QString compare equal, so counting QString() counts the "" entries: with two URLs and
        // one "", the size must be 1.
        EXPECT_EQ(plan.problems().size(), c.problems.size() - c.problems.count(QString()));
    }
}

TEST(RenamePlan, CaseOnlyChangeNeverAsksWhetherTheTargetExistsWhereCaseIsIgnored) {
    Fake fake;
    // Both spellings are listed because a file system that ignores case would find the same file
    // under either. Asking about "Notes.txt" would make the item clash with itself, so the plan
    // has to recognise its own item first, and the call count must stay at zero.
    fake.existing = {"notes.txt", "Notes.txt"};
    const RenamePlan plan({at("/p/notes.txt")}, {Step::changeCase(Step::CaseStyle::sentence)}, {},
                          Date::now(), fake.exists(), Fake::date, Fake::caseless);
    EXPECT_EQ(newNames(plan), QStringList{"Notes.txt"});
    EXPECT_TRUE(plan.isValid());
    EXPECT_EQ(fake.existsAsked, 0);
}

// Names that differ only in case are two names where the folder's file
// system says so (the usual Linux one), and one name where it ignores case.
TEST(RenamePlan, NamesClashTheWayTheFolderComparesThem) {
    const QString dup = QStringLiteral("Another item would also be named “%1”.");
    struct C {
        const char* label;
        QList<QUrl> urls;
        QHash<QUrl, QString> edited;
        QSet<QString> existing;
        QStringList exact;    // problems where case counts
        QStringList caseless; // problems where it doesn't
    };
    // In the last case Notes moves to "a" and x takes "notes". Where case counts, "notes" is a
    // different item outside the plan and blocks the rename. Where it doesn't, "notes" is the very
    // name that the first item gives up, so it is free. The middle case turns on the same question
    // for a single item.
    const std::vector<C> cases = {
        {"two new names differing in case",
         {at("/p/1"), at("/p/2")},
         {{at("/p/1"), "R"}, {at("/p/2"), "r"}},
         {},
         {"", ""},
         {dup.arg("R"), dup.arg("r")}},
        {"a case change onto another item of that spelling",
         {at("/p/notes.txt")},
         {{at("/p/notes.txt"), "Notes.txt"}},
         {"notes.txt", "Notes.txt"},
         {"“Notes.txt” already exists."},
         {""}},
        {"onto an outside item that differs from a plan item in case",
         {at("/p/Notes"), at("/p/x")},
         {{at("/p/Notes"), "a"}, {at("/p/x"), "notes"}},
         {"Notes", "notes"},
         {"", "“notes” already exists."},
         {"", ""}},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.label);
        Fake fake;
        fake.existing = c.existing;
        // Both plans get the same items, edits and existing names. The case test is the sole
        // difference, so any change in the problems comes from it.
        EXPECT_EQ(
            problemsOf(RenamePlan(c.urls, {}, c.edited, Date::now(), fake.exists(), Fake::date, Fake::exact)),
            c.exact);
        EXPECT_EQ(problemsOf(RenamePlan(c.urls, {}, c.edited, Date::now(), fake.exists(), Fake::date,
                                        Fake::caseless)),
                  c.caseless);
    }
}

// By default the plan asks the file system: a folder on this machine's
// usual volumes keeps "R" and "r" apart, and the plan applies.
TEST(RenamePlan, ByDefaultTheFolderOnDiskDecidesAndThePlanApplies) {
    test::TempDir dir;
    // Where case is ignored, the next two writes would hit one and the same file and the expected
    // names couldn't exist side by side.
    if (VolumeFacts::namesIgnoreCase(dir.path())) GTEST_SKIP() << "the test folder ignores case";
    dir.writeFile("Notes", "N");
    dir.writeFile("notes", "n");
    dir.writeFile("x", "x");
    // Notes takes "r" while the separate file notes stays where it is, outside the plan. Folding
    // case anywhere would make "R" and "r" clash.
    const RenamePlan plan({dir.url("x"), dir.url("Notes")}, {},
                          {{dir.url("x"), "R"}, {dir.url("Notes"), "r"}});
    EXPECT_EQ(problemsOf(plan), (QStringList{"", ""}));
    plan.apply();
    // The expected order is by byte value, with capitals before small letters: R, notes, r.
    EXPECT_EQ(test::namesIn(dir.path()), (QList<QByteArray>{"R", "notes", "r"}));
    // The names alone wouldn't show which file went where. The content "N" proves that r is the
    // former Notes and not x.
    EXPECT_EQ(test::readFile(dir.path("r")), "N");
}

TEST(RenamePlan, CanonicallyEqualNamesDoNotChange) {
    Fake fake;
    // The item is spelled with e followed by the combining accent U+0301, the edit with the single
    // character U+00E9. Unicode treats the two as the same text, so the entry must not count as a
    // change although the strings differ in length.
    const QUrl decomposed =
        FileUrl::appending(FileUrl::fromPath("/p", true), QStringLiteral("cafe\u0301.txt"));
    const RenamePlan plan({decomposed}, {}, {{decomposed, QStringLiteral("caf\u00e9.txt")}}, Date::now(),
                          fake.exists(), Fake::date);
    EXPECT_FALSE(plan.entries.first().changes());
    EXPECT_FALSE(plan.isValid());
}

TEST(RenamePlan, DateNotesSayWhereADateCameFrom) {
    Fake fake;
    // Lies in a different year from both dates of the Fake, so "2025" in a name can come from
    // nowhere but the plan's own moment.
    const Date now = noon(2025, 7, 8);
    struct C {
        Source source;
        const char* file;
        const char* name;
        // Set when the plan had to use another date than the one asked for, and nullopt when the
        // source gave its own.
        std::optional<QString> note;
    };
    const std::vector<C> cases = {
        {Source::taken, "/p/doc.pdf", "2023 doc.pdf", "No date taken, so the date modified is used."},
        {Source::pdfCreated, "/p/doc.pdf", "2023 doc.pdf",
         "No PDF creation date, so the date modified is used."},
        {Source::best, "/p/a.txt", "2023 a.txt", "No photo or PDF date, so the date modified is used."},
        {Source::today, "/p/a.txt", "2025 a.txt", std::nullopt},
        {Source::created, "/p/a.txt", "2022 a.txt", std::nullopt},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        // The date goes in front of the name with a space between: for doc.pdf without a date
        // taken, the modification year gives "2023 doc.pdf".
        const RenamePlan plan({at(c.file)}, {Step::addDate(c.source, "yyyy", false)}, {}, now, fake.exists(),
                              Fake::date);
        EXPECT_EQ(plan.entries.first().newName, QLatin1String(c.name));
        EXPECT_EQ(plan.entries.first().note, c.note);
    }
    // With no modification date either, the plan's own moment is used.
    const RenamePlan bare({at("/p/a.txt")}, {Step::addDate(Source::taken, "yyyy", false)}, {}, now,
                          fake.exists(), [](const QUrl&, Source) { return std::optional<Date>(); });
    EXPECT_EQ(bare.entries.first().newName, "2025 a.txt");
    // A problem hides the note.
    fake.existing = {"2023 a.txt"};
    const RenamePlan clash({at("/p/a.txt")}, {Step::addDate(Source::taken, "yyyy", false)}, {}, now,
                           fake.exists(), Fake::date);
    EXPECT_EQ(clash.entries.first().problem, "“2023 a.txt” already exists.");
    EXPECT_EQ(clash.entries.first().note, std::nullopt);
}

TEST(RenamePlan, ExtensionTokenLeavesTheExtensionOff) {
    Fake fake;
    const auto names = [&](QList<Step> steps) {
        return newNames(RenamePlan({at("/p/a.txt")}, steps, {}, Date::now(), fake.exists(), Fake::date));
    };
    // Neither pattern below puts a number into the name, so these values don't show in the
    // results.
    const Step::Numbering n{1, 1, 0};
    // Without an extension token the pattern yields just the base name. The next step works on
    // "a", and .txt is added at the end, after the "-x".
    EXPECT_EQ(names({Step::pattern("{name}", n, Source::modified, ""), Step::add("-x", true)}),
              QStringList{"a-x.txt"});
    // Here the pattern writes the extension itself, so the plan no longer holds one back. The next
    // step sees "a.txt" as the whole name and its "-x" lands at the very end.
    EXPECT_EQ(names({Step::pattern("{name}.{EXT}", n, Source::modified, ""), Step::add("-x", true)}),
              QStringList{"a.txt-x"});
    // A replace that empties the base name of an item without extension.
    EXPECT_EQ(problemsOf(RenamePlan({at("/p/README")}, {Step::replace("README", "", false, true)}, {},
                                    Date::now(), fake.exists(), Fake::date)),
              QStringList{"A name can't be empty."});
}

TEST(RenamePlan, NamesThatAreNotTextKeepTheirBytes) {
    test::TempDir dir;
    const QByteArray raw("caf\xe9 photo.jpg"); // Latin-1, not UTF-8
    dir.writeFile(raw);
    const QUrl url = FileUrl::appendingBytes(FileUrl::fromPath(dir.path(), true), raw);
    // The upper-case step changes the ASCII letters and must leave the byte E9 as it is, since it
    // can't be read as a letter. The extension stays in small letters because the steps work on
    // the base name.
    const RenamePlan plan({url}, {Step::changeCase(Step::CaseStyle::upper), Step::add("2024 ", false)});
    const auto& entry = plan.entries.first();
    // Compared as encoded bytes, because what matters is that the odd byte comes back unchanged in
    // the name that would go to disk.
    EXPECT_EQ(FileName::encode(entry.newName), QByteArray("2024 CAF\xe9 PHOTO.jpg"));
    EXPECT_TRUE(entry.note && entry.note->contains("isn't readable text"));
    EXPECT_FALSE(entry.problem);
    // A step that doesn't touch letters says nothing.
    EXPECT_FALSE(RenamePlan({url}, {Step::add("x", true)}).entries.first().note);
}

TEST(RenamePlan, DefaultExistenceFollowsLinksAndDatesFallBack) {
    test::TempDir dir;
    dir.writeFile("a.txt");
    dir.writeFile("taken.txt");
    dir.makeSymlink("dangling.txt", "nowhere");
    dir.makeSymlink("link.txt", "taken.txt");
    // The link exists, but what it points to doesn't, so the name counts as free. The next check
    // aims at a link whose target is there, and that one is taken.
    const QHash<QUrl, QString> edited = {{dir.url("a.txt"), "dangling.txt"}};
    EXPECT_TRUE(RenamePlan({dir.url("a.txt")}, {}, edited).isValid());
    EXPECT_EQ(problemsOf(RenamePlan({dir.url("a.txt")}, {}, {{dir.url("a.txt"), "link.txt"}})),
              QStringList{"“link.txt” already exists."});
    const auto dates = RenamePlan::fileDates(dir.url("a.txt"));
    EXPECT_LE(dates.created, dates.modified);
    // A plain text file has neither a date taken nor a photo or PDF date. The reader returns
    // nullopt and doesn't substitute another date itself; the fallback and its note belong to the
    // plan.
    EXPECT_EQ(RenamePlan::fileDate(dir.url("a.txt"), Source::taken), std::nullopt);
    EXPECT_EQ(RenamePlan::fileDate(dir.url("a.txt"), Source::best), std::nullopt);
    // Must be read before the call below. A missing file gets the current moment as its
    // modification date, which can't be earlier than this one.
    const Date before = Date::now();
    EXPECT_GE(RenamePlan::fileDates(dir.url("missing")).modified, before);
}

// A plan large enough to be worked out on several threads gives every item
// its own name and problems in order, and calls the caller's callbacks (the
// app's date reader isn't safe on other threads) on the caller's thread only.
TEST(RenamePlan, ALargePlanKeepsItsOrderAndCallsBackOnTheCallersThreadOnly) {
    test::TempDir dir;
    constexpr int count = 20000;
    // One new name is taken on disk, and two items would take the same one.
    dir.writeFile("Trip_00007.txt");
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i)
        urls.append(dir.url(QStringLiteral("IMG_%1.txt").arg(i, 5, 10, QLatin1Char('0')).toUtf8()));
    // This item doesn't contain "IMG_", so the replace step leaves it as Trip_00009.txt, the name
    // IMG_00009.txt is about to get. It sits at index 20000, far from item 9, so the clash has to
    // be found across the whole list.
    urls.append(dir.url("Trip_00009.txt"));
    const std::thread::id caller = std::this_thread::get_id();
    // Atomic because a callback on the wrong thread could run at the same time as others, and the
    // count must still be right.
    std::atomic<int> elsewhere{0};
    const RenamePlan::CaseTest ignoresCase = [&](const QByteArray&) {
        if (std::this_thread::get_id() != caller) ++elsewhere;
        return false;
    };
    const RenamePlan::DateCallback date = [&](const QUrl&, Source) -> std::optional<Date> {
        if (std::this_thread::get_id() != caller) ++elsewhere;
        return noon(2024, 5, 6);
    };
    const struct {
        const char* name;
        QList<RenameStep> steps;
        QString prefix;
    } cases[] = {
        {"no dates", {Step::replace("IMG_", "Trip_", false, true)}, QStringLiteral("Trip_")},
        {"a date",
         {Step::replace("IMG_", "Trip_", false, true), Step::addDate(Source::modified, "yyyy", false)},
         QStringLiteral("2024 Trip_")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The existence test is left empty, so the plan looks in the real folder, where
        // Trip_00007.txt is the only file written. The IMG items don't need to exist.
        const RenamePlan plan(urls, c.steps, {}, Date::now(), {}, date, ignoresCase);
        EXPECT_EQ(elsewhere, 0);
        // Asserted and not just expected, because the code below reads entries by index up to
        // count.
        ASSERT_EQ(plan.entries.size(), count + 1);
        for (int i = 0; i < count; ++i) {
            const RenamePlan::Entry& entry = plan.entries.at(i);
            ASSERT_EQ(entry.url, urls.at(i));
            ASSERT_EQ(entry.newName, c.prefix + QStringLiteral("%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            // The last item takes item 9's new name in both cases.
            const bool clash = i == 9 || (i == 7 && c.prefix == QLatin1String("Trip_"));
            ASSERT_EQ(entry.problem.has_value(), clash) << i;
        }
        EXPECT_EQ(plan.entries.at(9).problem,
                  QStringLiteral("Another item would also be named “%1”.").arg(plan.entries.at(9).newName));
        // The loop stops before the added item, so it is checked here. Both items end up with the
        // same spelling and therefore the same message.
        EXPECT_EQ(plan.entries.at(count).problem, plan.entries.at(9).problem);
        if (c.prefix == QLatin1String("Trip_")) {
            EXPECT_EQ(plan.entries.at(7).problem, QStringLiteral("“Trip_00007.txt” already exists."));
        }
    }
}
