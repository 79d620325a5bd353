/*
 * Builds small folder trees on disk, runs flatten, split or sort by date on them, and checks the
 * outcome from two sides: the tree that is left and the OperationRecord that tells what was done.
 * The larger tests then hand that record to Undoer, so a step that is missing or recorded wrongly
 * shows up as a tree that doesn't come back. Expected trees are written as lists of relative paths
 * and compared with what tree() reads from disk. Refused calls are provoked through the fault hook
 * in FileCalls, which is shared by the whole process and must be cleared again after use.
 */
#include "FileOps/Organize/Reorganize.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "RecordPrinters.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace kestrove;
using kestrove::test::TempDir;
using Step = OperationRecord::Step;
using Reorganize::DatePattern;

namespace {

// Every entry below a folder as its relative path (folders end in "/", links
// show their target), sorted bytewise.
QList<QByteArray> tree(const QByteArray& root, const QByteArray& prefix = {}) {
    // Recurses with a growing prefix while the root stays the same, so entries at any depth come
    // out relative to the first folder. For root "f" and prefix "A", the entry "deep" is reported
    // as "A/deep/".
    QList<QByteArray> out;
    for (const QByteArray& name : test::namesIn(prefix.isEmpty() ? root : root + '/' + prefix)) {
        const QByteArray rel = prefix.isEmpty() ? name : prefix + '/' + name;
        const struct ::stat st = test::statOf(root + '/' + rel);
        // Links are tested before folders and are not entered. A link to a folder thus stays one
        // line with its target, and nothing outside the root gets into the list.
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink doesn't end the target with a zero byte, so the length it returns has to go
            // along into the QByteArray.
            const ssize_t n = ::readlink((root + '/' + rel).constData(), target, sizeof target);
            out.append(rel + " -> " + QByteArray(target, int(n)));
        } else if (S_ISDIR(st.st_mode)) {
            out.append(rel + '/');
            out += tree(root, rel);
        } else {
            out.append(rel);
        }
    }
    // The inner calls sort their own part, but "A/" and its contents must also fall into place
    // among the names beside them, so the joined list is sorted once more.
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the list by value, so a test can pass expected paths in a readable order and still compare
// them with the bytewise order of tree().
QList<QByteArray> sorted(QList<QByteArray> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Sets the modification time to whole seconds and, through UTIME_OMIT, leaves the access time
// alone. A link would get the time itself, not its target. Call it after the last write to the
// file, since a write sets the time anew.
void setModified(const QByteArray& path, const QDateTime& when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A small JPEG whose EXIF holds the given date fields.
void writePhoto(const QByteArray& path, const char* original, const char* digitized = nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Creates a new JPEG file at the path instead of opening one. The Make field is set whatever
    // the dates are, so a photo with neither date would still hold EXIF data. A null argument
    // leaves its field out altogether, which is different from an empty or unreadable date.
    auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg, path.toStdString());
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Test";
    if (original) exif["Exif.Photo.DateTimeOriginal"] = original;
    if (digitized) exif["Exif.Photo.DateTimeDigitized"] = digitized;
    image->setExifData(exif);
    image->writeMetadata();
#pragma GCC diagnostic pop
}

// Reduces a record to the kinds of its steps, in recorded order, for tests that check the sequence
// and not the paths.
QList<Step::Case> casesOf(const OperationRecordPtr& record) {
    QList<Step::Case> cases;
    for (const Step& step : record->steps())
        cases.append(step.type);
    return cases;
}

// The message calls first() on the failures, which is allowed here because gtest evaluates it just
// when the expectation has failed, and then the list holds at least one entry.
void undoAll(const OperationRecordPtr& record, const TrashCan& trash) {
    const Undoer::Outcome outcome = Undoer::undo(*record, trash);
    EXPECT_TRUE(outcome.result.failures.isEmpty()) << outcome.result.failures.first();
}

// Keeps a fault hook set for the length of a scope. The destructor clears it even when an ASSERT
// leaves the test early; otherwise the fault would go on into the tests that run after it.
struct FaultGuard {
    explicit FaultGuard(FileCalls::FaultHook hook) { FileCalls::setFaultHook(std::move(hook)); }
    ~FaultGuard() { FileCalls::setFaultHook({}); }
};

} // namespace

// Pins the order of the patterns, their raw strings and the folders they give. The date is five
// past midnight local time, so a conversion that slipped into UTC would yield 6 March in zones
// east of it. Month and day keep two digits: 3 becomes "03" and 7 becomes "07".
TEST(Reorganize, DatePatternsAndTheirFolders) {
    EXPECT_EQ(Reorganize::allDatePatterns,
              (std::array{DatePattern::year, DatePattern::yearMonth, DatePattern::yearMonthDay}));
    const QDateTime march7(QDate(2024, 3, 7), QTime(0, 5));
    const Date date = Date::fromDateTime(march7);
    const struct {
        DatePattern pattern;
        const char* raw;
        QStringList folders;
    } cases[] = {
        {DatePattern::year, "yyyy", {"2024"}},
        {DatePattern::yearMonth, "yyyy/MM", {"2024", "03"}},
        {DatePattern::yearMonthDay, "yyyy/MM/dd", {"2024", "03", "07"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reorganize::toString(c.pattern), QString::fromLatin1(c.raw));
        EXPECT_EQ(Reorganize::dateFolders(date, c.pattern), c.folders) << c.raw;
    }
}

// An item flattened up to a name that is taken gets the first free numbered one.
TEST(Reorganize, FlattenCountsOnToAFreeNameAndKeepsTheName) {
    // A number at the end of the stem is counted on: "photo 3" gives "photo 4", and "Report 2024"
    // gives "Report 2025". A 1 is not taken as such a count, so "photo 1" becomes "photo 1 2". The
    // number goes before the last extension, and the leading dot of ".profile" doesn't start one.
    // A name in `taken` that begins with "@" is made as a dangling link, without the "@".
    const struct {
        QList<QByteArray> taken;
        const char* name;
        const char* expected;
    } cases[] = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo 2.jpg"},
        {{"photo.jpg", "photo 2.jpg"}, "photo.jpg", "photo 3.jpg"},
        {{"photo 3.jpg"}, "photo 3.jpg", "photo 4.jpg"},
        {{"photo 1.jpg"}, "photo 1.jpg", "photo 1 2.jpg"},
        {{"Report 2024.pdf"}, "Report 2024.pdf", "Report 2025.pdf"},
        {{"notes"}, "notes", "notes 2"},
        {{".profile"}, ".profile", ".profile 2"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
        // A dangling link holds its name.
        {{"@gone.txt"}, "gone.txt", "gone 2.txt"},
        // Names that are not UTF-8 keep their bytes.
        {{"caf\xe9.txt"}, "caf\xe9.txt", "caf\xe9 2.txt"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const QByteArray& name : c.taken) {
            if (name.startsWith('@'))
                dir.makeSymlink("f/" + name.mid(1), "nowhere");
            else
                dir.writeFile("f/" + name, "taken");
        }
        // The contents tell the moved file from those that held the names before, which say
        // "taken". Finding "moved up" under the expected name shows where the item itself went.
        dir.writeFile("f/inner/" + QByteArray(c.name), "moved up");
        const auto record = Reorganize::flatten(dir.url("f", true), TrashCan::folder(dir.url("trash", true)));
        EXPECT_TRUE(record->failures().isEmpty()) << c.name;
        EXPECT_EQ(test::readFile(dir.path("f/" + QByteArray(c.expected))), "moved up") << c.name;
    }
}

TEST(Reorganize, FlattenMovesEverythingUpKeepsBothAndTrashesEmptiedFolders) {
    TempDir dir;
    dir.writeFile("f/photo.jpg", "top");
    dir.writeFile("f/A/photo.jpg", "a");
    dir.writeFile("f/A/.DS_Store", "meta");
    dir.writeFile("f/A/deep/er/.hidden-note", "h");
    dir.writeFile("f/B/photo.jpg", "b");
    dir.writeFile("f/B/caf\xe9.txt", "latin1 name");
    dir.writeFile("elsewhere/keep.txt", "outside");
    dir.makeSymlink("f/C/to-folder", dir.path("elsewhere"));
    dir.writeFile("f/D/.DS_Store", "only this");
    // The tree holds names and link targets but no file contents, which is why a few files are
    // read back separately after the undo.
    const QList<QByteArray> before = tree(dir.path("f"));
    const TrashCan trash = TrashCan::folder(dir.url("trash", true));

    const auto record = Reorganize::flatten(dir.url("f", true), trash);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::move);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(tree(dir.path("f")), sorted({".hidden-note", "caf\xe9.txt", "photo 2.jpg", "photo 3.jpg",
                                           "photo.jpg", "to-folder -> " + dir.path("elsewhere")}));
    EXPECT_EQ(test::readFile(dir.path("f/photo.jpg")), "top");
    // The link moved as a link; the folder it points to was not walked.
    EXPECT_EQ(test::namesIn(dir.path("elsewhere")), QList<QByteArray>{"keep.txt"});
    // Moves first, then the folders, deeper ones before their parents.
    const QList<Step::Case> cases = casesOf(record);
    const qsizetype moves = cases.count(Step::Case::moved);
    EXPECT_EQ(moves, 5);
    // The five moves are A/photo.jpg, .hidden-note, B/photo.jpg, the Latin-1 name and the link.
    // The six folders are A, A/deep, A/deep/er, B, C and D. The two ".DS_Store" files get no step
    // of their own: they don't keep a folder from counting as emptied, and they go to the trash
    // inside it.
    EXPECT_EQ(cases.mid(moves), QList<Step::Case>(6, Step::Case::trashed));
    const QList<Step> steps = record->steps();
    EXPECT_EQ(FileUrl::path(steps[moves].original()), dir.path("f/A/deep/er"));
    EXPECT_EQ(FileUrl::path(steps[moves + 1].original()), dir.path("f/A/deep"));

    // One undo puts the whole tree back, ".DS_Store" files included.
    undoAll(record, trash);
    EXPECT_EQ(tree(dir.path("f")), before);
    // Both photos had the same name and were numbered on the way up. If the undo swapped them the
    // tree would look the same, so their contents decide.
    EXPECT_EQ(test::readFile(dir.path("f/A/photo.jpg")), "a");
    EXPECT_EQ(test::readFile(dir.path("f/B/photo.jpg")), "b");
}

TEST(Reorganize, FlattenLeavesAFolderWhoseFileCouldNotMoveAndTheFoldersAboveIt) {
    TempDir dir;
    dir.writeFile("f/A/B/stuck.txt", "x");
    dir.writeFile("f/A/B/free.txt", "y");
    dir.writeFile("f/A/other.txt", "z");
    // The hook returns an errno to make the call fail with it, or 0 to let it through. It refuses
    // just the rename of "stuck.txt", so the other two files still move up.
    const FaultGuard fault([](FileCalls::Call call, const char* name) {
        return call == FileCalls::Call::renameNoReplace && QByteArray(name) == "stuck.txt" ? EACCES : 0;
    });
    const auto record = Reorganize::flatten(dir.url("f", true), TrashCan::folder(dir.url("trash", true)));
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(FileUrl::path(record->failures().first().url), dir.path("f/A/B/stuck.txt"));
    EXPECT_EQ(record->failures().first().reason, QString::fromLocal8Bit(strerror(EACCES)));
    // "stuck.txt" keeps B in place, and B in turn keeps A, although the other files of both have
    // left. One failure is reported, for the file; the folders that stay add none.
    EXPECT_EQ(tree(dir.path("f")), sorted({"A/", "A/B/", "A/B/stuck.txt", "free.txt", "other.txt"}));
    EXPECT_FALSE(casesOf(record).contains(Step::Case::trashed));
}

TEST(Reorganize, NothingToDoGivesAnEmptyRecord) {
    TempDir dir;
    dir.writeFile("f/loose.txt", "1");
    dir.makeFolder("empty");
    const TrashCan trash = TrashCan::folder(dir.url("trash", true));
    // Five ways to have nothing to do: a folder that is already flat, an empty one for split and
    // for sort, one that doesn't exist, and a part size of 0. The last is run on a folder that
    // does hold a file, so the size alone must stop it. None of them counts as a failure.
    for (const auto& record :
         {Reorganize::flatten(dir.url("f", true), trash), Reorganize::split(dir.url("empty", true), 10),
          Reorganize::sortByDate(dir.url("empty", true), DatePattern::year),
          Reorganize::split(dir.url("missing", true), 3), Reorganize::split(dir.url("f", true), 0)}) {
        EXPECT_TRUE(record->isEmpty());
        EXPECT_TRUE(record->failures().isEmpty());
    }
    EXPECT_EQ(tree(dir.path("f")), QList<QByteArray>{"loose.txt"});
}

// With size 2 the order is zfolder, a.txt | b2.txt, b10.txt | Partition. Folders come first,
// numbers in names compare by value, and "Partition" follows "b10.txt" although its capital would
// put it first bytewise. Dot files and the name listed in ".hidden" stay out, and so does "Part
// 1", but "Partition" is dealt because it lacks the space after "Part".
TEST(Reorganize, SplitDealsFoldersFirstThenNamesIntoParts) {
    TempDir dir;
    for (const char* name : {"b10.txt", "b2.txt", "a.txt", "Partition", ".dot", "hidden.txt"})
        dir.writeFile(QByteArray("f/") + name, "1");
    dir.writeFile("f/.hidden", "hidden.txt\n");
    dir.writeFile("f/zfolder/inner", "1");
    dir.writeFile("f/Part 1/already", "1"); // an earlier split's part
    dir.writeFile("f/Part 1/a.txt", "old");

    const auto record = Reorganize::split(dir.url("f", true), 2);
    EXPECT_TRUE(record->failures().isEmpty());
    // "Part 1" takes its full two items although it already held two, so what lies in a part
    // doesn't count towards the size. Its own a.txt keeps its name and the newcomer becomes "a
    // 2.txt".
    EXPECT_EQ(tree(dir.path("f")),
              sorted({".dot", ".hidden", "Part 1/", "Part 1/a.txt", "Part 1/already", "Part 1/zfolder/",
                      "Part 1/zfolder/inner", "Part 1/a 2.txt", "Part 2/", "Part 2/b2.txt", "Part 2/b10.txt",
                      "Part 3/", "Part 3/Partition", "hidden.txt"}));
    // The existing part is filled, not recorded as made.
    QStringList made;
    for (const Step& step : record->steps())
        if (step.type == Step::Case::madeFolder) made.append(FileUrl::lastComponent(step.url()));
    EXPECT_EQ(made, (QStringList{"Part 2", "Part 3"}));

    // The undo removes the two parts that were made and leaves "Part 1" with its earlier files. "a
    // 2.txt" returns under its old name, a.txt.
    undoAll(record, TrashCan::folder(dir.url("trash", true)));
    EXPECT_EQ(tree(dir.path("f")),
              sorted({".dot", ".hidden", "Part 1/", "Part 1/a.txt", "Part 1/already", "Partition", "a.txt",
                      "b10.txt", "b2.txt", "hidden.txt", "zfolder/", "zfolder/inner"}));
}

TEST(Reorganize, SplitWithSizeOneMakesOnePartPerItemAndNeverGoesThroughALink) {
    TempDir dir;
    dir.writeFile("f/a", "1");
    dir.writeFile("f/b", "1");
    dir.makeFolder("target");
    // "Part 1" is a link to a folder elsewhere, and it is left out of the
    // dealing ("Part " names stay); the run must not land in its target.
    dir.makeSymlink("f/Part 1", dir.path("target"));
    // The item a is due in "Part 1" and fails there, staying where it was. The run goes on, and b
    // still lands in "Part 2", the part it was dealt to, not in a part that moved up to fill the
    // gap.
    const auto record = Reorganize::split(dir.url("f", true), 1);
    EXPECT_TRUE(test::namesIn(dir.path("target")).isEmpty());
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(FileUrl::path(record->failures().first().url), dir.path("f/a"));
    EXPECT_EQ(tree(dir.path("f")), sorted({"Part 1 -> " + dir.path("target"), "Part 2/", "Part 2/b", "a"}));
}

TEST(Reorganize, SortByDateUsesCaptureDatesElseModificationDates) {
    TempDir dir;
    const QDateTime march7(QDate(2024, 3, 7), QTime(12, 0));
    dir.writeFile("f/notes.txt", "text");
    setModified(dir.path("f/notes.txt"), march7);
    writePhoto(dir.path("f/taken.jpg"), "2023:12:31 23:30:00");
    setModified(dir.path("f/taken.jpg"), march7);
    writePhoto(dir.path("f/digitised-only.jpg"), nullptr, "2020:01:01 10:00:00");
    setModified(dir.path("f/digitised-only.jpg"), march7);
    dir.writeFile("f/\xff\xfe.bin", "raw name");
    setModified(dir.path("f/\xff\xfe.bin"), QDateTime(QDate(2022, 6, 1), QTime(9, 0)));
    dir.writeFile("f/2024/03/notes.txt", "filed earlier");
    dir.writeFile("f/2024/03/07/deeper", "untouched");
    dir.writeFile("f/.hidden-file", "stays");
    dir.makeSymlink("f/link.txt", "notes.txt");

    const auto record = Reorganize::sortByDate(dir.url("f", true), DatePattern::yearMonth);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_EQ(tree(dir.path("f")),
              sorted({".hidden-file", "2022/", "2022/06/", "2022/06/\xff\xfe.bin", "2023/", "2023/12/",
                      "2023/12/taken.jpg", "2024/", "2024/03/", "2024/03/07/", "2024/03/07/deeper",
                      "2024/03/digitised-only.jpg", "2024/03/notes 2.txt", "2024/03/notes.txt",
                      "link.txt -> notes.txt"}));
    QStringList made;
    // Cuts the path of f and the slash after it from the recorded paths. 2024 and 2024/03 existed
    // before, so they must be missing from this list; recorded as made, they would be up for
    // removal in the undo.
    for (const Step& step : record->steps())
        if (step.type == Step::Case::madeFolder)
            made.append(QString::fromLatin1(FileUrl::path(step.url()).mid(dir.path("f").size() + 1)));
    made.sort();
    EXPECT_EQ(made, (QStringList{"2022", "2022/06", "2023", "2023/12"}));
    EXPECT_EQ(test::readFile(dir.path("f/2022/06/\xff\xfe.bin")), "raw name");

    undoAll(record, TrashCan::folder(dir.url("trash", true)));
    // The folders for 2022 and 2023 are gone again, while 2024/03 stays with the note that was
    // filed there earlier.
    EXPECT_EQ(
        tree(dir.path("f")),
        sorted({".hidden-file", "2024/", "2024/03/", "2024/03/07/", "2024/03/07/deeper", "2024/03/notes.txt",
                "digitised-only.jpg", "link.txt -> notes.txt", "notes.txt", "taken.jpg", "\xff\xfe.bin"}));
}

TEST(Reorganize, CaptureDateReadsOnlyTheOriginalDate) {
    TempDir dir;
    writePhoto(dir.path("taken.jpg"), "2023:12:31 23:30:00");
    writePhoto(dir.path("digitised.jpg"), nullptr, "2020:01:01 10:00:00");
    writePhoto(dir.path("garbled.jpg"), "yesterday");
    dir.writeFile("text.jpg", "not a picture");
    dir.writeFile("empty.jpg");
    // Opening a pipe to read normally waits for a writer, and none comes here. A reader that
    // opened it like a plain file would hang the test.
    ASSERT_EQ(::mkfifo(dir.path("pipe.jpg").constData(), 0600), 0);
    dir.makeSymlink("link.jpg", dir.path("taken.jpg"));

    const auto taken = Reorganize::captureDate(dir.url("taken.jpg"));
    ASSERT_TRUE(taken);
    // EXIF dates carry no zone here and are read as local time. Half past eleven on the last
    // evening of the year would otherwise fall into the next year in some zones.
    EXPECT_EQ(taken->toDateTime().toLocalTime(), QDateTime(QDate(2023, 12, 31), QTime(23, 30)));
    EXPECT_EQ(Reorganize::dateFolders(*taken, DatePattern::yearMonthDay), (QStringList{"2023", "12", "31"}));
    // None of these falls back to another date: sortByDate turns to the modification date, not
    // captureDate. link.jpg points to a photo that has a date, and still gives none because links
    // aren't followed.
    for (const char* none :
         {"digitised.jpg", "garbled.jpg", "text.jpg", "empty.jpg", "pipe.jpg", "link.jpg", "missing.jpg"})
        EXPECT_FALSE(Reorganize::captureDate(dir.url(none))) << none;
}
