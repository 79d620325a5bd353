/*
 * Runs real copies, moves, renames, trashings and archives on throwaway volumes and logs each
 * check as PASS, FAIL or SKIP. run() makes the scratch folder, points the home variables into it,
 * and then hands one volume after another to a fresh Checks object. The checks of a volume share
 * its src and dst folders and build on what earlier ones left there, so their order is part of the
 * test. Counts add up over the volumes and decide the final answer.
 */
#include "FileOps/SelfTest/SelfTest.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FileItem.h"
#include "FileCore/FileTag.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Rename/RenamePlan.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/ScratchVolume.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QSet>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrove::SelfTest {

namespace {

// One check's outcome: passed, failed, or not run (with the reason).
struct Verdict {
    // Starts as fail, so a verdict that nobody filled in can't pass.
    enum class Kind { pass, fail, skip } kind = Kind::fail;
    QString why;
    static Verdict of(bool ok) { return {ok ? Kind::pass : Kind::fail, {}}; }
    static Verdict skip(QString why) { return {Kind::skip, std::move(why)}; }
};

// The paths and tools of one volume's checks.
class Checks {
public:
    // Members are built in the order they are declared, and the engine takes the trash, so m_trash
    // must stay declared before m_engine. The trash lies under the root as well, which keeps
    // trashed files on the volume being tested.
    Checks(const QByteArray& root)
        : m_root(root), m_src(FileUrl::joinPath(root, "src")), m_dst(FileUrl::joinPath(root, "dst")),
          m_trash(TrashCan::folder(FileUrl::fromPath(FileUrl::joinPath(root, "Trash"), true))),
          m_engine(m_trash) {}

    void run(const Log& log, Counts& counts) {
        SupportPaths::makeFolders(m_src);
        SupportPaths::makeFolders(m_dst);
        write("src/a.txt", "alpha");
        write("src/Tree/Sub/deep.txt", "deep");

        // Takes a finished verdict, so each check has run to its end before its line is logged.
        const auto report = [&](const char* name, const Verdict& verdict) {
            switch (verdict.kind) {
            case Verdict::Kind::pass:
                ++counts.passed;
                log(QStringLiteral("PASS  ") + QLatin1String(name));
                break;
            case Verdict::Kind::fail:
                ++counts.failed;
                log(QStringLiteral("FAIL  ") + QLatin1String(name) +
                    (verdict.why.isEmpty() ? QString()
                                           : QStringLiteral(" (") + verdict.why + QStringLiteral(")")));
                break;
            case Verdict::Kind::skip:
                ++counts.skipped;
                log(QStringLiteral("SKIP  ") + QLatin1String(name) + QStringLiteral(": ") + verdict.why);
                break;
            }
        };
        // Keep this order. The first copy leaves dst/a.txt for "keep both" and "replace" to clash
        // with, each undo needs the record of the check before it, and "expand" needs the archive
        // from "compress". A check added or removed here also changes the 16 in run().
        report("copy file", copyFile());
        report("copy folder tree", copyTree());
        report("keep both", keepBoth());
        report("replace sends old to Trash", replace());
        report("no partial files left", noPartials());
        report("move", move());
        report("undo move", undoMove());
        report("case-only rename", caseOnlyRename());
        report("batch rename", batchRename());
        report("undo batch rename", undoBatchRename());
        report("move to Trash", moveToTrash());
        report("put back", putBack());
        report("compress", compress());
        report("expand", expand());
        report("tags survive a copy", tagsSurviveCopy());
        report("listing matches FileManager", listingMatches());
    }

private:
    QByteArray path(const QByteArray& relative) const { return FileUrl::joinPath(m_root, relative); }
    QUrl url(const QByteArray& relative) const { return FileUrl::fromPath(path(relative)); }
    QUrl folderUrl(const QByteArray& relative) const { return FileUrl::fromPath(path(relative), true); }

    void write(const QByteArray& relative, const QByteArray& text) const {
        const QByteArray target = path(relative);
        // The parents are made first, so a nested name such as src/Tree/Sub/deep.txt works from
        // nothing. A file that can't be opened isn't reported here; it shows up in the checks that
        // look for its text.
        SupportPaths::makeFolders(FileUrl::parentPath(target));
        FileDescriptor file = FileDescriptor::openForWriting(target, false, true, 0644);
        if (file.isOpen()) file.writeAll(text.constData(), text.size());
    }
    std::optional<QString> read(const QByteArray& relative) const {
        const AtomicFile::ReadResult result = AtomicFile::readRegular(path(relative));
        if (!result.ok()) return std::nullopt;
        return QString::fromUtf8(result.data);
    }
    bool reads(const QByteArray& relative, const char* text) const {
        const std::optional<QString> content = read(relative);
        return content && *content == QLatin1String(text);
    }
    bool exists(const QByteArray& relative) const {
        // Asks about the name itself without following a link. On a volume that ignores case, any
        // spelling of the name is found.
        struct ::stat st {};
        return ::lstat(path(relative).constData(), &st) == 0;
    }
    // The names in a folder as the system lists them (hidden ones included);
    // empty when it can't be listed.
    QSet<QString> systemNames(const QByteArray& relative) const {
        QSet<QString> names;
        DirectoryReader reader(path(relative));
        DirectoryReader::Entry entry;
        while (reader.isOpen() && reader.next(entry))
            names.insert(FileName::decode(entry.name.data(), qsizetype(entry.name.size())));
        return names;
    }

    // The target is dst in every case, and the same answer is given to each conflict the engine
    // raises.
    OperationRecordPtr transfer(TransferEngine::Mode mode, const QByteArray& source, ConflictChoice choice) {
        const ConflictAnswer answer{choice, false};
        return m_engine.run(mode, {url(source)}, folderUrl("dst"),
                            [answer](const Conflict&) { return answer; });
    }
    // Shared path of the copy checks: a failure the engine recorded is reported with its reason,
    // and `test` looks at the disk only when there was none. Exceptions become failures too, so
    // one broken check doesn't stop those after it.
    Verdict copied(const QByteArray& source, ConflictChoice choice, const std::function<bool()>& test) {
        try {
            const OperationRecordPtr record = transfer(TransferEngine::Mode::copy, source, choice);
            if (!record) return Verdict::of(false);
            if (!record->failures().isEmpty())
                return {Verdict::Kind::fail, record->failures().first().reason};
            return Verdict::of(test());
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
    }

    Verdict copyFile() {
        return copied("src/a.txt", ConflictChoice::stop, [&] { return reads("dst/a.txt", "alpha"); });
    }
    Verdict copyTree() {
        return copied("src/Tree", ConflictChoice::stop,
                      [&] { return reads("dst/Tree/Sub/deep.txt", "deep"); });
    }
    Verdict keepBoth() {
        // dst/a.txt is there from the first check, so the second copy has to get the numbered name
        // "a 2.txt".
        return copied("src/a.txt", ConflictChoice::keepBoth, [&] { return exists("dst/a 2.txt"); });
    }
    Verdict replace() {
        try {
            const OperationRecordPtr record =
                transfer(TransferEngine::Mode::copy, "src/a.txt", ConflictChoice::replace);
            if (!record) return Verdict::of(false);
            // The text can't tell the old file from the new, as both hold "alpha". The trashed
            // step in the record is the sign that the old one went to the Trash.
            for (const OperationRecord::Step& step : record->steps())
                if (step.type == OperationRecord::Step::Case::trashed) return Verdict::of(true);
            return Verdict::of(false);
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
    }
    Verdict noPartials() const {
        // Needs a listing that includes hidden names, since these begin with a dot. It comes after
        // the four copying checks and so looks at what they left in dst.
        for (const QString& name : systemNames("dst"))
            if (name.startsWith(QLatin1String(".kestrove-partial"))) return Verdict::of(false);
        return Verdict::of(true);
    }
    Verdict move() {
        write("src/move-me.txt", "m");
        try {
            m_moveRecord = transfer(TransferEngine::Mode::move, "src/move-me.txt", ConflictChoice::stop);
        } catch (const std::exception&) {
            // The verdict comes from the disk, not the exception: a move that threw leaves no
            // record to undo, and the source and target are looked at all the same.
            m_moveRecord.reset();
        }
        return Verdict::of(!exists("src/move-me.txt") && reads("dst/move-me.txt", "m"));
    }
    Verdict undoMove() {
        // Undoes the record that move() kept, then looks for the file with its text in its old
        // place.
        if (m_moveRecord) Undoer::undo(*m_moveRecord, m_trash);
        return Verdict::of(reads("src/move-me.txt", "m"));
    }
    Verdict caseOnlyRename() {
        write("src/readme.md", "r");
        try {
            BasicOperations::rename(url("src/readme.md"), QStringLiteral("README.md"));
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
        // The folder is listed because exists() would find README.md on a case-insensitive volume
        // even if the rename had done nothing. Comparing the listed names shows the spelling
        // really stored.
        QList<FileItem> items;
        try {
            items = DirectoryLister::list(folderUrl("src"));
        } catch (const std::exception&) {
        }
        for (const FileItem& item : items)
            if (item.name == QLatin1String("README.md")) return Verdict::of(true);
        return Verdict::of(false);
    }
    Verdict batchRename() {
        QList<QUrl> urls;
        for (const char* digit : {"1", "2", "3"}) {
            const QByteArray name = QByteArray("src/IMG_") + digit + ".jpg";
            write(name, digit);
            urls.append(url(name));
        }
        try {
            // Numbering from 1 with two digits turns IMG_1 to IMG_3 into "Trip 01" to "Trip 03".
            // The last of them is looked for, as it shows that the count went on across the batch.
            const RenamePlan plan(
                urls, {RenameStep::format(QStringLiteral("Trip"), 1, 2, QStringLiteral(" "), false)});
            m_renameRecord = plan.apply();
        } catch (const std::exception&) {
            m_renameRecord.reset();
        }
        return Verdict::of(exists("src/Trip 03.jpg"));
    }
    Verdict undoBatchRename() {
        if (m_renameRecord) Undoer::undo(*m_renameRecord, m_trash);
        return Verdict::of(exists("src/IMG_3.jpg"));
    }
    Verdict moveToTrash() {
        write("src/trash-me.txt", "t");
        try {
            m_trashRecord = BasicOperations::trash({url("src/trash-me.txt")}, m_trash);
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
        if (!m_trashRecord) return Verdict::of(false);
        // A recorded failure is reported with its own reason before the disk is looked at, which
        // could only give a bare FAIL.
        if (!m_trashRecord->failures().isEmpty())
            return {Verdict::Kind::fail, m_trashRecord->failures().first().reason};
        return Verdict::of(!exists("src/trash-me.txt"));
    }
    Verdict putBack() {
        if (m_trashRecord) Undoer::undo(*m_trashRecord, m_trash);
        // Reading the text back shows that the file itself returned, not just its name.
        return Verdict::of(reads("src/trash-me.txt", "t"));
    }
    Verdict compress() {
        try {
            Archives::compress({folderUrl("src/Tree")});
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
        return Verdict::of(exists("src/Tree.zip"));
    }
    Verdict expand() {
        // The archive moves to dst, and the Tree folder that the copy check left there is removed
        // before expanding. Otherwise the deep.txt read at the end could be the old copy and prove
        // nothing.
        FileCalls::renamePlain(AT_FDCWD, path("src/Tree.zip").constData(), AT_FDCWD,
                               path("dst/Tree.zip").constData());
        const int dst = FileCalls::openFolder(m_dst);
        if (dst >= 0) {
            FileCalls::removeTree(dst, "Tree");
            ::close(dst);
        }
        try {
            Archives::expand(url("dst/Tree.zip"));
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
        return Verdict::of(reads("dst/Tree/Sub/deep.txt", "deep"));
    }
    Verdict tagsSurviveCopy() {
        const QList<FileTag> tags{{QStringLiteral("Red"), FileTag::Color::red},
                                  {QStringLiteral("Work"), FileTag::Color::blue}};
        try {
            Tags::write(tags, url("src/a.txt"));
        } catch (const TagError& error) {
            // A file system without extended attributes (exFAT, FAT) can't
            // carry tags at all: nothing to prove here.
            if (error.code() == EOPNOTSUPP || error.code() == ENOTSUP)
                return Verdict::skip(
                    QStringLiteral("this file system can't keep tags (no extended attributes)"));
        } catch (const std::exception&) {
        }
        // Tag errors other than an unsupported file system end up here as well; the copy then
        // lacks the expected tags and the comparison fails.
        try {
            const OperationRecordPtr record =
                transfer(TransferEngine::Mode::copy, "src/a.txt", ConflictChoice::keepBoth);
            // dst/a.txt is taken, so the copy gets a name of the engine's choosing; the record
            // says which. The comparison covers the tag names and their order, not the colours.
            if (!record || record->results().isEmpty()) return Verdict::of(false);
            QStringList names;
            for (const FileTag& tag : Tags::read(record->results().first()))
                names.append(tag.name);
            return Verdict::of(names == QStringList{QStringLiteral("Red"), QStringLiteral("Work")});
        } catch (const std::exception& error) {
            return {Verdict::Kind::fail, QString::fromUtf8(error.what())};
        }
    }
    Verdict listingMatches() const {
        QSet<QString> listed;
        try {
            for (const FileItem& item : DirectoryLister::list(folderUrl("src")))
                listed.insert(item.name);
        } catch (const std::exception&) {
            listed.clear();
        }
        // Sets are compared, so the order of the listing doesn't count. A listing that threw
        // leaves an empty set, which can't equal a folder that holds files by now.
        return Verdict::of(listed == systemNames("src"));
    }

    QByteArray m_root;
    QByteArray m_src;
    QByteArray m_dst;
    TrashCan m_trash;
    TransferEngine m_engine;
    // These records carry an operation over to the check that undoes it. They are null until that
    // operation has run, and stay so when it threw.
    OperationRecordPtr m_moveRecord;
    OperationRecordPtr m_renameRecord;
    OperationRecordPtr m_trashRecord;
};

} // namespace

void printLine(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so what was logged is already out if a later check brings the process
    // down.
    std::fflush(stdout);
}

// Adds to `counts` without resetting it, so one object can sum several volumes.
void runChecks(const QByteArray& root, const Log& log, Counts& counts) {
    Checks checks(root);
    checks.run(log, counts);
}

bool run(const Log& log) {
    const QByteArray base = ScratchVolume::temporaryBase();
    if (const int removed = ScratchVolume::cleanStale(base))
        log(QStringLiteral("Removed %1 scratch folder(s) an interrupted run left behind").arg(removed));
    QString why;
    const std::unique_ptr<ScratchVolume::Run> runFolder = ScratchVolume::startRun(base, &why);
    if (!runFolder) {
        log(QStringLiteral("FAIL  couldn't make a scratch folder: ") + why);
        return false;
    }
    // The operations keep their journal and notes inside the run folder,
    // never among the user's own.
    const QByteArray home = FileUrl::joinPath(runFolder->folder(), "home");
    // The variables change for the whole process and keep these values after run() returns. They
    // must be set before the first operation, or its journal could land in the user's real
    // folders.
    for (const auto& [variable, sub] :
         {std::pair{"HOME", ""}, std::pair{"XDG_CONFIG_HOME", ".config"},
          std::pair{"XDG_DATA_HOME", ".local/share"}, std::pair{"XDG_STATE_HOME", ".local/state"},
          std::pair{"XDG_CACHE_HOME", ".cache"}}) {
        // HOME has an empty second part and gets the home folder itself; the others get a folder
        // below it.
        const QByteArray folder = *sub ? FileUrl::joinPath(home, sub) : home;
        SupportPaths::makeFolders(folder);
        qputenv(variable, folder);
    }
    struct Format {
        ScratchVolume::Format format;
        const char* name;
    };
    Counts counts;
    int tested = 0;
    // The two formats differ in what they test: the case-only rename is hard only where case is
    // ignored, and the tag check can be skipped on exFAT, which has no extended attributes.
    for (const Format& format : {Format{ScratchVolume::Format::ext4, "ext4 (case-sensitive)"},
                                 Format{ScratchVolume::Format::exfat, "exFAT (case-insensitive)"}}) {
        // Lives for one turn of the loop, so it is gone before the next volume is made and before
        // the run folder that holds it.
        std::unique_ptr<ScratchVolume> volume = ScratchVolume::make(*runFolder, format.format, &why);
        if (!volume) {
            log(QStringLiteral("SKIP  ") + QLatin1String(format.name) +
                QStringLiteral(": couldn't make the volume (") + why +
                QStringLiteral("); its 16 checks did not run"));
            // Equals the number of report() calls in Checks::run and is written out in the message
            // above too; change them together.
            counts.skipped += 16;
            continue;
        }
        ++tested;
        log(QStringLiteral("— ") + QLatin1String(format.name) + QStringLiteral(" at ") +
            FileName::decode(volume->mountPoint()) + QStringLiteral(" (") + volume->method() +
            QStringLiteral(")"));
        runChecks(volume->mountPoint(), log, counts);
        volume->detach();
    }
    QString summary = QStringLiteral("%1 passed, %2 failed").arg(counts.passed).arg(counts.failed);
    if (counts.skipped) summary += QStringLiteral(", %1 not run").arg(counts.skipped);
    log(summary);
    // Skipped checks don't spoil the result, but at least one volume must have been tested. If
    // neither can be made, the summary says 0 failed and 32 not run, and the answer is still
    // false.
    return counts.failed == 0 && tested > 0;
}

} // namespace kestrove::SelfTest
