/*
 * Builds operation records step by step and checks what they report: results, titles, failures,
 * and the JSON they are written to and read from. A record takes steps through add and failures
 * through fail; retagAsMovedFrom later rewrites a step in place. Steps and failures compare by
 * value, so a test can expect a whole list at once. The JSON tests send text through readBack,
 * which also hands on the reader's error message. The last test shares one record between a
 * writing and a reading thread.
 */
#include "FileOps/OperationRecord.h"
#include "RecordPrinters.h"
#include "platform/FileUrl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

#include <thread>

using namespace kestrove;
using Step = OperationRecord::Step;
using Kind = OperationRecord::Kind;

namespace {

// A record read back as the undo history reads it: one value of its stored array.
OperationRecordPtr readBack(const QByteArray& json, QString* error = nullptr) {
    // The brackets make the record the single element of an array, since fromJson takes a JSON
    // value and not a document. Text that doesn't parse gives an empty array, and at(0) of that is
    // an undefined value, which fromJson then has to refuse.
    return OperationRecord::fromJson(QJsonDocument::fromJson("[" + json + "]").array().at(0), error);
}

QUrl u(const char* path) {
    return FileUrl::fromPath(QByteArray(path));
}

// Adds the steps in the order given and returns the title they lead to. The record has no failures
// and isn't cancelled, so the title depends on kind and steps alone.
QString titleOf(Kind kind, const QList<Step>& steps) {
    OperationRecord record(kind);
    for (const Step& s : steps)
        record.add(s);
    return record.title();
}

} // namespace

TEST(OperationRecord, NewRecordIsEmptyNotCancelledWithItsOwnId) {
    QSet<QUuid> ids;
    // The set drops duplicates, so a size of 50 at the end means that no two of the fifty records
    // share an id.
    for (int i = 0; i < 50; ++i) {
        OperationRecord record(Kind::copy, Date::fromReference(5));
        EXPECT_TRUE(record.isEmpty());
        EXPECT_FALSE(record.wasCancelled);
        EXPECT_EQ(record.kind(), Kind::copy);
        EXPECT_EQ(record.date(), Date::fromReference(5));
        ids.insert(record.id());
    }
    EXPECT_EQ(ids.size(), 50);
}

// isEmpty looks at steps. A run in which nothing succeeded therefore counts as empty, though its
// failures are still there to be shown.
TEST(OperationRecord, FailuresDoNotMakeARecordNonEmpty) {
    OperationRecord record(Kind::trash);
    record.fail(u("/a"), QStringLiteral("No such file or directory"));
    EXPECT_TRUE(record.isEmpty());
    EXPECT_EQ(record.failures(),
              QList{OperationRecord::Failure(u("/a"), QStringLiteral("No such file or directory"))});
}

// Five steps give three results: a created item gives its own URL, a moved or renamed one its
// destination. The trashed item and the made folder give none, so /B, /T and /F are missing from
// the list.
TEST(OperationRecord, ResultsAreCreatedAndDestinationsInStepOrder) {
    OperationRecord record(Kind::other);
    record.add(Step::created(u("/A")));
    record.add(Step::trashed(u("/B"), u("/T")));
    record.add(Step::moved(u("/C"), u("/D")));
    record.add(Step::madeFolder(u("/F")));
    record.add(Step::renamed(u("/E"), u("/G")));
    EXPECT_EQ(record.results(), (QList{u("/A"), u("/D"), u("/G")}));
}

TEST(OperationRecord, RetagChangesOnlyTheLatestCreatedStepOfTheItem) {
    OperationRecord record(Kind::move);
    record.add(Step::created(u("/X")));
    record.add(Step::created(u("/Z")));
    record.add(Step::created(u("/X")));
    // The search has to go from the end: /X was created at positions 0 and 2, and the step at 2 is
    // the one that becomes a move from /Y. It keeps its place in the list, and the earlier /X
    // stays a created step.
    record.retagAsMovedFrom(u("/X"), u("/Y"));
    EXPECT_EQ(record.steps(),
              (QList{Step::created(u("/X")), Step::created(u("/Z")), Step::moved(u("/Y"), u("/X"))}));

    // With no created step for the URL, the call changes nothing: no step is added and the earlier
    // retagging stays.
    record.retagAsMovedFrom(u("/nothing"), u("/Y"));
    EXPECT_EQ(record.steps().size(), 3);
    EXPECT_EQ(record.steps().last(), Step::moved(u("/Y"), u("/X")));
}

TEST(OperationRecord, Titles) {
    // One item is named, several are counted, and none leaves the bare words of the kind. What
    // counts as an item depends on the steps: the copy that first trashed B is still titled after
    // New.txt alone, and two made folders give plain “Organize”. A rename is titled with the old
    // name, not the new one.
    struct Case {
        Kind kind;
        QList<Step> steps;
        QString title;
    } cases[] = {
        {Kind::trash,
         {Step::trashed(u("/d/Old.txt"), u("/t/Old.txt"))},
         QStringLiteral("Move to Trash “Old.txt”")},
        {Kind::copy,
         {Step::trashed(u("/d/B"), u("/t/B")), Step::created(u("/d/New.txt"))},
         QStringLiteral("Copy “New.txt”")},
        {Kind::organize,
         {Step::madeFolder(u("/d/1")), Step::madeFolder(u("/d/2"))},
         QStringLiteral("Organize")},
        {Kind::batchRename,
         {Step::renamed(u("/d/a"), u("/d/b")), Step::renamed(u("/d/c"), u("/d/e"))},
         QStringLiteral("Rename 2 Items")},
        {Kind::rename,
         {Step::renamed(u("/d/old name"), u("/d/new name"))},
         QStringLiteral("Rename “old name”")},
        {Kind::move, {Step::moved(u("/a/x"), u("/b/x"))}, QStringLiteral("Move “x”")},
        {Kind::newFolder, {}, QStringLiteral("New Folder")},
        {Kind::trash,
         {Step::trashed(u("/1"), u("/t1")), Step::trashed(u("/2"), u("/t2")),
          Step::trashed(u("/3"), u("/t3"))},
         QStringLiteral("Move to Trash 3 Items")},
        {Kind::tag, {Step::created(u("/x")), Step::created(u("/y"))}, QStringLiteral("Tags 2 Items")},
        {Kind::other, {Step::created(u("/x"))}, QStringLiteral("Change “x”")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleOf(c.kind, c.steps), c.title) << c.title.toStdString();
}

TEST(OperationRecord, KindRawValuesAreExactAndCaseSensitive) {
    const char* raws[] = {"copy",      "move", "trash",       "rename",   "newFolder", "duplicate",
                          "makeAlias", "tag",  "batchRename", "organize", "other"};
    // The index is compared with the enum's value, so the array has to list the names in the order
    // of the enum, starting at 0. A new kind needs its name here and a higher loop bound.
    for (int i = 0; i < 11; ++i) {
        const auto kind = OperationRecord::kindFromString(QString::fromLatin1(raws[i]));
        ASSERT_TRUE(kind) << raws[i];
        EXPECT_EQ(int(*kind), i);
        EXPECT_EQ(OperationRecord::toString(*kind), QString::fromLatin1(raws[i]));
    }
    // A capital first letter is enough for a name to be refused; nothing is folded to lower case
    // first.
    EXPECT_FALSE(OperationRecord::kindFromString(QStringLiteral("Copy")));
    EXPECT_FALSE(OperationRecord::kindFromString(QStringLiteral("")));
}

TEST(OperationRecord, JsonIsCompactOrderedAndRoundTrips) {
    // Names that aren't valid UTF-8, a space, a quote and a non-ASCII letter.
    const QUrl odd = FileUrl::fromPath(QByteArray("/tmp/bad\xff\xfe name"));
    // The second argument marks the URL as a folder. That mark has to survive the JSON as well,
    // which isDirectoryUrl checks at the end.
    const QUrl folder = FileUrl::fromPath(QByteArray("/tmp/caf\xc3\xa9 \"q\""), true);
    // A quarter is exact in binary, so the date can be compared for equality and its text is
    // exactly 700000000.25.
    OperationRecord record(Kind::move, Date::fromReference(700000000.25));
    // The order of these calls matters below: the start of the JSON is expected to hold the
    // created step, and the trashed folder is looked up at index 2.
    record.add(Step::created(odd));
    record.add(Step::moved(u("/a/x"), u("/b/x")));
    record.add(Step::trashed(folder, u("/t/f")));
    record.add(Step::renamed(u("/a/1"), u("/a/2")));
    record.add(Step::madeFolder(folder));
    record.fail(odd, QStringLiteral("Something named “x” is \"already\" there.\n"));
    record.wasCancelled = true;

    const QByteArray json = record.toJson();
    // The failure's reason ends in a line break, so this also shows that the break is written as
    // an escape and that the whole record stays on one line.
    EXPECT_FALSE(json.contains('\n'));
    // Pins the order of the members as well as their form: the id in upper case without braces,
    // the date as a number, and the bytes ff and fe percent-encoded as %FF%FE, because they can't
    // stand in JSON text as they are.
    EXPECT_TRUE(json.startsWith("{\"id\":\"" +
                                record.id().toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                "\",\"kind\":\"move\",\"date\":700000000.25,\"steps\":[{\"created\":{\"_0\":"
                                "\"file:///tmp/bad%FF%FE%20name\"}},"))
        << json.constData();
    EXPECT_TRUE(json.contains("{\"moved\":{\"from\":\"file:///a/x\",\"to\":\"file:///b/x\"}}"));
    EXPECT_TRUE(json.contains("{\"trashed\":{\"original\":"));
    EXPECT_TRUE(json.contains("{\"renamed\":{\"from\":"));
    EXPECT_TRUE(json.contains("{\"madeFolder\":{\"_0\":"));
    EXPECT_TRUE(json.endsWith("],\"wasCancelled\":true}"));

    QString error;
    const auto back = readBack(json, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->id(), record.id());
    EXPECT_EQ(back->kind(), record.kind());
    EXPECT_EQ(back->date(), record.date());
    EXPECT_EQ(back->steps(), record.steps());
    EXPECT_EQ(back->failures(), record.failures());
    EXPECT_TRUE(back->wasCancelled);
    // The bytes of the odd name survive the round trip.
    EXPECT_EQ(FileUrl::path(back->steps().first().url()), QByteArray("/tmp/bad\xff\xfe name"));
    EXPECT_EQ(FileUrl::path(back->steps().at(2).original()), QByteArray("/tmp/caf\xc3\xa9 \"q\""));
    EXPECT_TRUE(FileUrl::isDirectoryUrl(back->steps().at(2).original()));
}

TEST(OperationRecord, ReadingAcceptsLowerCaseIdsEscapedSlashesAndUnknownMembers) {
    // Unknown members sit at four levels: in the record, beside a step's case, inside the case's
    // payload and in a failure. The date is a whole number without a fraction, which has to be
    // accepted too.
    const QByteArray json = "{\"extra\":1,\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"kind\":\"copy\","
                            "\"date\":12,\"steps\":[{\"created\":{\"_0\":\"file:\\/\\/\\/a\\/b\",\"x\":0},"
                            "\"note\":true}],\"failures\":[{\"url\":\"file:///c\",\"reason\":\"r\",\"y\":2}],"
                            "\"wasCancelled\":false}";
    QString error;
    const auto record = readBack(json, &error);
    ASSERT_TRUE(record) << error.toStdString();
    EXPECT_EQ(record->id(), QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    EXPECT_EQ(record->date(), Date::fromReference(12));
    EXPECT_EQ(record->steps(), QList{Step::created(u("/a/b"))});
    EXPECT_EQ(record->failures(), QList{OperationRecord::Failure(u("/c"), QStringLiteral("r"))});
}

TEST(OperationRecord, StrictReadingRejectsBrokenRecords) {
    const QByteArray good = "{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"kind\":\"copy\",\"date\":1,"
                            "\"steps\":[STEP],\"failures\":[],\"wasCancelled\":false}";
    // Fills the STEP placeholder. The replacement is case-sensitive, so the member name "steps" is
    // left as it is.
    auto with = [&](const char* step) { return QByteArray(good).replace("STEP", step); };
    // The template with a valid step must be readable. Without this check, the refusals below
    // could come from the template and not from the one thing each case breaks.
    ASSERT_TRUE(readBack(with("{\"created\":{\"_0\":\"file:///a\"}}")));

    struct Case {
        QByteArray json;
        const char* why;
    } cases[] = {
        {QByteArray(good).replace("\"copy\"", "\"Copy\"").replace("STEP", ""), "wrong-case kind"},
        {QByteArray(good).replace(",\"wasCancelled\":false", "").replace("STEP", ""), "missing wasCancelled"},
        {QByteArray(good).replace("\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",", "").replace("STEP", ""),
         "missing id"},
        {QByteArray(good).replace("0F8FAD5B-", "{0F8FAD5B-").replace("STEP", ""), "malformed id"},
        {QByteArray(good).replace("\"date\":1", "\"date\":\"1\"").replace("STEP", ""), "date as text"},
        {with("{\"created\":{\"_0\":\"file:///a\"},\"moved\":{\"from\":\"file:///a\",\"to\":\"file:///b\"}}"),
         "two case members"},
        {with("{\"copied\":{\"_0\":\"file:///a\"}}"), "no case member"},
        {with("{\"moved\":{\"from\":\"file:///a\"}}"), "missing payload key"},
        {with("{\"created\":{\"_0\":\"file:///a b\"}}"), "URL that doesn't parse"},
        {with("{\"created\":{\"_0\":\"\"}}"), "empty URL"},
        {"[1]", "not an object"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so that a message left by an earlier case can't pass for
        // this one's.
        QString error;
        EXPECT_FALSE(readBack(c.json, &error)) << c.why;
        EXPECT_FALSE(error.isEmpty()) << c.why;
    }
    QString error;
    // Index 5 is the step with two case members. A case inserted above it shifts the index and has
    // to be matched here.
    readBack(cases[5].json, &error);
    EXPECT_EQ(error, QStringLiteral("Invalid number of keys found, expected one."));
}

TEST(OperationRecord, ConcurrentAddsAndReadsKeepEveryStep) {
    auto record = OperationRecord::make(Kind::copy);
    // The writer adds 2000 steps and a failure at i = 0, 10, … 1990, which makes 200. Nothing
    // between here and join may leave the test early, because destroying a thread that is still
    // joinable ends the process.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            record->add(Step::created(u("/x")));
            if (i % 10 == 0) record->fail(u("/y"), QStringLiteral("r"));
        }
    });
    qsizetype seen = 0;
    // Reads until all the steps are visible, so the readers overlap with the writer for as long as
    // it adds. The title and the JSON are thrown away: they are called to walk the lists while
    // these grow.
    while (seen < 2000) {
        seen = record->steps().size();
        (void)record->title();
        (void)record->toJson();
    }
    writer.join();
    EXPECT_EQ(record->steps().size(), 2000);
    EXPECT_EQ(record->failures().size(), 200);
}
