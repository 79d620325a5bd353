/*
 * Carries out a rule's actions one after another on one file and gathers what they did in a single
 * operation record. `current` follows the file through moves and renames, so a later action works
 * on the file where it then lies, while copies, archives and converted pictures leave it on the
 * original. A transfer, rename, conversion or compression that fails notes the failure and ends
 * the run with the record so far; a tag or expiry date that can't be set doesn't stop it. Trashing
 * the file ends the run too.
 */
#include "FileOps/Rules/RuleActions.h"
#include "FileCore/FileTag.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/DeleteAfterDate.h"
#include "FileOps/Naming.h"
#include "FileOps/Rules/FolderRule.h"
#include "FileOps/Rules/MoveAcross.h"
#include "FileOps/Rules/RuleText.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <cerrno>
#include <sys/stat.h>

namespace kestrove {

namespace RuleActions {

// Only steps and identities cross over. Failures stay behind in `from`, which is why transfer()
// copies them itself.
void append(OperationRecord& into, const OperationRecord& from) {
    for (const OperationRecord::Step& step : from.steps()) {
        into.add(step);
        // A step can leave either URL empty, and an identity is noted only where `from` has one.
        for (const QUrl* url : {&step.first, &step.second})
            if (!url->isEmpty())
                if (const auto identity = from.identity(*url)) into.noteIdentity(*url, *identity);
    }
}

QList<QByteArray> makeFolders(const QByteArray& path) {
    QList<QByteArray> missing;
    QByteArray at = FileUrl::standardizedPath(path);
    struct ::stat status {};
    // Climbs until something exists, so with only /a present, /a/b/c gives the list /a/b, /a/b/c.
    // lstat makes a symbolic link count as present, and an error other than ENOENT ends the climb.
    while (!at.isEmpty() && at != "/" && ::lstat(at.constData(), &status) != 0 && errno == ENOENT) {
        missing.prepend(at);
        at = FileUrl::parentPath(at);
    }
    QList<QByteArray> made;
    for (const QByteArray& folder : missing) {
        // Deeper folders need this one, so the first failure ends the loop. The shorter list still
        // names exactly what was made here, and only that may be recorded as ours.
        if (::mkdir(folder.constData(), 0755) != 0) break;
        made.append(folder);
    }
    return made;
}

const QStringList& imageFormats() {
    static const QStringList formats{QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
                                     QStringLiteral("tiff")};
    return formats;
}

} // namespace RuleActions

namespace {

bool existsFollowing(const QUrl& folder, const QString& name) {
    struct ::stat status {};
    return ::stat(FileUrl::joinPath(FileUrl::path(folder), FileName::encode(name)).constData(), &status) == 0;
}

// lstat doesn't follow links, so a link to a file is not plain and goes through the transfer
// engine even between disks.
bool isPlainFile(const QUrl& url) {
    struct ::stat status {};
    return ::lstat(FileUrl::path(url).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Moves or copies the item into the folder (made when missing); the steps go
// into `record`. The new place, or none when the transfer failed; `failure`
// is then set when the reason is known.
std::optional<QUrl> transfer(TransferEngine::Mode mode, const QUrl& item, const QString& path,
                             const TrashCan& trash, OperationRecord& record, QString* failure) {
    const QByteArray folderPath = FileName::encode(RuleText::expandingTilde(path));
    const QUrl folder = FileUrl::fromPath(folderPath, true);
    // Made here so that one undo takes them away again with the item.
    const QList<QByteArray> made = RuleActions::makeFolders(folderPath);
    // These steps go in ahead of the item's own step, outermost folder first, and they stay in the
    // record even when the transfer then fails.
    for (const QByteArray& madeFolder : made)
        record.add(OperationRecord::Step::madeFolder(FileUrl::fromPath(madeFolder, true)));
    // A file moved to another disk: copied, checked and journalled as one
    // move, so that a file still being written is never split in two.
    if (mode == TransferEngine::Mode::move && isPlainFile(item) &&
        !TransferEngine::sameVolume(item, folder)) {
        // There is no second try with the engine after this. An outcome other than moved or
        // changed leaves `failure` empty, and apply() then writes its general message.
        const MoveAcross::Result moved = MoveAcross::move(item, folder, record);
        if (moved.outcome == MoveAcross::Result::Outcome::moved) return moved.target;
        if (moved.outcome == MoveAcross::Result::Outcome::changed)
            *failure = QStringLiteral("“%1” changed while it was being moved, so it stays where it is; "
                                      "it is moved once it has settled.")
                           .arg(FileName::displayText(FileUrl::lastComponent(item)));
        return std::nullopt;
    }
    TransferEngine engine(trash);
    OperationRecordPtr result;
    try {
        // Nobody is there to ask while a rule runs, so a name clash is answered with keepBoth and
        // the file already in the folder isn't replaced.
        result = engine.run(mode, {item}, folder, [](const Conflict&) {
            return ConflictAnswer{ConflictChoice::keepBoth, false};
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!result) return std::nullopt;
    // What the run did is recorded even when it failed: a copy whose original
    // changed while it was made (and so was kept) stays undoable.
    RuleActions::append(record, *result);
    for (const OperationRecord::Failure& failure : result->failures())
        record.fail(failure.url, failure.reason);
    // Just one item went in, so a single failure, an empty result list or a cancelled run means
    // that it has no new place to report.
    if (!result->failures().isEmpty() || result->results().isEmpty() || result->wasCancelled)
        return std::nullopt;
    return result->results().first();
}

// A tag the file already has, compared without regard to case, is left as it stands with its
// colour. A name that equals a standard tag but for case is stored as that standard tag, with its
// spelling and colour; other names get no colour.
void addTag(const QUrl& item, const QString& name) {
    QList<FileTag> tags = Tags::read(item);
    for (const FileTag& tag : tags)
        if (tag.name.compare(name, Qt::CaseInsensitive) == 0) return;
    FileTag added(name, FileTag::Color::none);
    for (const FileTag& standard : FileTag::standard())
        if (standard.name.compare(name, Qt::CaseInsensitive) == 0) added = standard;
    tags.append(added);
    try {
        Tags::write(tags, item);
    } catch (const std::exception&) {
        // A tag that can't be written leaves no trace; the run goes on.
    }
}

} // namespace

OperationRecordPtr Rule::apply(const FileItem& item, Date now, const TrashCan& trash) const {
    const OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other, now);
    QUrl current = item.url();
    for (const Action& action : actions) {
        // Failures are noted against the place the file had when this action began.
        const QUrl at = current;
        switch (action.type) {
        case Action::Case::moveTo:
        case Action::Case::copyTo: {
            const bool move = action.type == Action::Case::moveTo;
            QString failure;
            const std::optional<QUrl> result =
                transfer(move ? TransferEngine::Mode::move : TransferEngine::Mode::copy, current, action.text,
                         trash, *record, &failure);
            if (!result) {
                record->fail(at, !failure.isEmpty()
                                     ? failure
                                     : QStringLiteral("Couldn't %1 to %2.")
                                           .arg(move ? QStringLiteral("move") : QStringLiteral("copy"),
                                                RuleText::expandingTilde(action.text)));
                return record;
            }
            if (move) current = *result;
            break;
        }
        case Action::Case::rename: {
            // The pattern is expanded against `current`, so a second rename builds on the outcome
            // of the first, while the creation date still comes from the item as it was handed in.
            QString name = expand(action.text, current, item.created, now);
            // Has to come before the clash test below: the file would find itself under that name
            // and be given another one for no reason.
            if (name == FileUrl::lastComponent(current)) break;
            // Nothing left of the name: an invalid name, never a hidden ".txt".
            if (const QString bare = name.trimmed(); bare.isEmpty() || bare == u"." || bare == u"..") {
                record->fail(at,
                             QStringLiteral("Couldn't rename: ") + Naming::problem(name).value_or(QString()));
                return record;
            }
            const QUrl folder = FileUrl::parent(current);
            // keepBoth puts its candidates to the same existence test, in the folder where the
            // file lies now.
            if (existsFollowing(folder, name))
                name = Naming::keepBoth(name, false, [&](const QString& candidate) {
                    return existsFollowing(folder, candidate);
                });
            try {
                const OperationRecordPtr renamed = BasicOperations::rename(current, name);
                RuleActions::append(*record, *renamed);
                const QList<QUrl> results = renamed->results();
                if (!results.isEmpty()) current = results.first();
            } catch (const std::exception&) {
                record->fail(at, QStringLiteral("Couldn't rename to ") + name + QStringLiteral("."));
                return record;
            }
            break;
        }
        case Action::Case::addTag:
            addTag(current, action.text);
            break;
        case Action::Case::trash: {
            // The file has left its place, so actions listed after this one are not run.
            const OperationRecordPtr trashed = BasicOperations::trash({current}, trash);
            RuleActions::append(*record, *trashed);
            return record;
        }
        case Action::Case::convertImage: {
            const QString failure =
                QStringLiteral("Couldn't convert to ") + action.text + QStringLiteral(".");
            // An unlisted format and a converter that isn't installed end the same way, with a
            // failure that names the format.
            if (!RuleActions::imageFormats().contains(action.text) || !imageConverter) {
                record->fail(at, failure);
                return record;
            }
            try {
                const QUrl converted = imageConverter(current, action.text, 0.85);
                record->add(OperationRecord::Step::created(converted));
            } catch (const std::exception&) {
                record->fail(at, failure);
                return record;
            }
            break;
        }
        case Action::Case::compress:
            try {
                RuleActions::append(*record, *Archives::compress({current}));
            } catch (const std::exception&) {
                record->fail(at, QStringLiteral("Couldn't compress."));
                return record;
            }
            break;
        // Changes no file, so there is nothing to do or record here.
        case Action::Case::notify:
            break;
        case Action::Case::deleteAfter:
            try {
                // The delay counts from `now`, not from a date of the file: 7 days are 7 × 86400 =
                // 604800 seconds. The number becomes a double first, so a large one can't overflow
                // as an integer.
                Expiry::set(now.addingSeconds(double(action.number) * 86400.0), current);
            } catch (const std::exception&) {
                // Leaves no trace; the run goes on.
            }
            break;
        }
    }
    return record;
}

} // namespace kestrove
