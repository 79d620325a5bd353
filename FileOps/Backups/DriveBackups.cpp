/*
 * Copies the folders named by a list of rules into a backup folder on a drive and words the
 * result. The rules are kept as JSON in the user defaults. `destinations` gives each rule a name
 * of its own by walking the list in order, so a rule's name can depend on those before it. Both
 * `adding` and `run` go through it and therefore agree on the names. During a run, `answer`
 * settles each conflict by kind and modification time, and the tallies end up in the Counts that
 * `body` describes.
 */
#include "FileOps/Backups/DriveBackups.h"

#include "FileOps/Trash/TrashCan.h"
#include "platform/DirectoryReader.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace kestrove::DriveBackups {

namespace {

// The last component of a rule's folder, and of its parent.
QString plainName(const QString& folder) {
    return FileName::decode(FileUrl::lastPathComponent(FileName::encode(folder)));
}
QString parentName(const QString& folder) {
    const QByteArray parent = FileUrl::parentPath(FileName::encode(folder));
    // A folder directly under "/" has no parent name to show; `freeName` then falls back to
    // numbers.
    return parent == "/" ? QString() : FileName::decode(FileUrl::lastPathComponent(parent));
}

// A name that can stand in the backup folder (a stored destination is checked too).
bool isUsableName(const QString& name) {
    // A slash, "." or ".." would make the joined path point somewhere other than a direct child of
    // the backup folder.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QLatin1Char('/'));
}

// The rule's name, else "Docs (Personal)", "Docs (Personal 2)" …, the first
// that no name in `taken` (case-folded) is.
QString freeName(const Rule& rule, const QSet<QString>& taken) {
    const QString plain = plainName(rule.folder);
    const QString wanted = isUsableName(rule.destination) ? rule.destination : plain;
    // Compared without letter case, so "docs" and "Docs" don't end up as one folder on a drive
    // that ignores case.
    if (!taken.contains(wanted.toCaseFolded())) return wanted;
    const QString parent = parentName(rule.folder);
    // With "Docs" taken, "/home/me/Docs" tries "Docs (me)", then "Docs (me 2)"; "/Docs" tries
    // "Docs (2)", then "Docs (3)". The loop ends because `taken` is finite.
    for (int n = 1;; ++n) {
        QString candidate;
        if (parent.isEmpty())
            candidate = QStringLiteral("%1 (%2)").arg(plain).arg(n + 1);
        else if (n == 1)
            candidate = QStringLiteral("%1 (%2)").arg(plain, parent);
        else
            candidate = QStringLiteral("%1 (%2 %3)").arg(plain, parent).arg(n);
        if (!taken.contains(candidate.toCaseFolded())) return candidate;
    }
}

} // namespace

QByteArray encode(const QList<Rule>& rules) {
    QJsonArray array;
    for (const Rule& rule : rules) {
        QJsonObject object{{QStringLiteral("volumeID"), rule.volumeID},
                           {QStringLiteral("volumeName"), rule.volumeName},
                           {QStringLiteral("folder"), rule.folder}};
        // Left out when empty; `decode` reads a missing key back as an empty destination.
        if (!rule.destination.isEmpty()) object.insert(QStringLiteral("destination"), rule.destination);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<Rule> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QList<Rule> rules;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("volumeID"));
        const QJsonValue name = object.value(QStringLiteral("volumeName"));
        const QJsonValue folder = object.value(QStringLiteral("folder"));
        const QJsonValue destination = object.value(QStringLiteral("destination"));
        // One malformed element discards the whole list, so callers get either every stored rule
        // or none.
        if (!value.isObject() || !id.isString() || !name.isString() || !folder.isString() ||
            !(destination.isUndefined() || destination.isString()))
            return {};
        rules.append({id.toString(), name.toString(), folder.toString(), destination.toString()});
    }
    return rules;
}

QList<Rule> rules(const UserDefaults& defaults) {
    const std::optional<QByteArray> data = defaults.dataValue(rulesKey);
    // Nothing stored and data that can't be decoded look the same to the caller: no rules.
    return data ? decode(*data) : QList<Rule>{};
}

void setRules(UserDefaults& defaults, const QList<Rule>& rules) {
    defaults.setData(rulesKey, encode(rules));
}

// Works on its own copy of the list and stores nothing; the result has to go through `setRules` to
// last.
QList<Rule> adding(QList<Rule> rules, const QString& volumeID, const QString& volumeName,
                   const QList<QUrl>& folders) {
    for (const QUrl& url : folders) {
        Rule rule{volumeID, volumeName, FileName::decode(FileUrl::path(url)), {}};
        // A rule is known by drive and folder together, so the same folder may be added again for
        // another drive. This also drops duplicates within `folders`.
        const bool known = std::any_of(rules.cbegin(), rules.cend(), [&](const Rule& r) {
            return r.volumeID == rule.volumeID && r.folder == rule.folder;
        });
        if (known) continue;
        rules.append(rule);
        // The new rule is last, so the earlier rules claim their names first and keep them.
        const QString name = destinations(rules).last();
        // A name that had to differ is stored with the rule. Otherwise, once the first "Docs" rule
        // was removed, "Docs (me)" would turn into "Docs" and the next run would copy into the
        // other folder's backup.
        if (name != plainName(rule.folder)) rules.last().destination = name;
    }
    return rules;
}

// The names stand at the same indexes as the rules. Names are only kept apart within one drive;
// two drives may each have a "Docs".
QStringList destinations(const QList<Rule>& rules) {
    QHash<QString, QSet<QString>> taken; // by drive
    QStringList names;
    for (const Rule& rule : rules) {
        QSet<QString>& drive = taken[rule.volumeID];
        const QString name = freeName(rule, drive);
        drive.insert(name.toCaseFolded());
        names.append(name);
    }
    return names;
}

ConflictAnswer answer(const Conflict& conflict) {
    if (conflict.sourceIsFolder && conflict.existingIsFolder) return {ConflictChoice::merge, false};
    // A folder never replaces a file, nor a file a folder; what is on the drive stays.
    if (conflict.sourceIsFolder || conflict.existingIsFolder) return {ConflictChoice::skip, false};
    // The source must be more than a second newer: 1.5 seconds replaces, exactly 1 skips. This
    // leaves room for file systems that store times less precisely. An unknown time on either side
    // also skips.
    if (conflict.sourceModified && conflict.existingModified &&
        conflict.sourceModified->secondsSince(*conflict.existingModified) > 1)
        return {ConflictChoice::replace, false};
    return {ConflictChoice::skip, false};
}

// The reverse of the test in `answer`, with the same one-second margin. It decides nothing:
// `answer` skips such a file anyway, and this only lets `run` count it.
bool backupIsNewer(const Conflict& conflict) {
    return !conflict.sourceIsFolder && !conflict.existingIsFolder && conflict.sourceModified &&
           conflict.existingModified && conflict.existingModified->secondsSince(*conflict.sourceModified) > 1;
}

// Copies every rule it is given to `drive` without comparing volume IDs, so the list must hold
// only that drive's rules.
Counts run(const QList<Rule>& rules, const QUrl& drive, const TrashCan& trash, const RunWatch& watch) {
    Counts counts;
    const QUrl backups = FileUrl::appending(drive, backupFolderName, true);
    SupportPaths::makeFolders(FileUrl::path(backups), 0755);
    // Named for the whole list up front, so a rule that is skipped below still holds its name and
    // the later ones don't shift.
    const QStringList names = destinations(rules);
    // `watch.stopped` may be unset, which means the run is never stopped.
    const auto stopped = [&] { return watch.stopped && watch.stopped(); };
    for (qsizetype r = 0; r < rules.size(); ++r) {
        if (stopped()) {
            counts.stopped = true;
            break;
        }
        const Rule& rule = rules[r];
        const QByteArray path = FileName::encode(rule.folder);
        struct stat st{};
        // A folder that isn't there now is passed over without counting as a failure. stat follows
        // links, so a rule may name a link to a folder.
        if (::stat(path.constData(), &st) != 0) continue;
        // A folder backed up under its own name is copied into the backup
        // folder; under another name, what it holds is copied into a folder
        // of that name.
        QList<QUrl> sources{FileUrl::fromPath(path, S_ISDIR(st.st_mode))};
        QUrl into = backups;
        if (S_ISDIR(st.st_mode) && names[r] != plainName(rule.folder)) {
            const QByteArray folder = FileUrl::joinPath(FileUrl::path(backups), FileName::encode(names[r]));
            // The folder already exists from the second run on, so EEXIST is expected.
            if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
                ++counts.failed;
                continue;
            }
            into = FileUrl::fromPath(folder, true);
            // From here the sources are the folder's children, since copying the folder itself
            // would bring back its plain name.
            sources.clear();
            DirectoryReader reader(path);
            if (!reader.isOpen()) {
                ++counts.failed;
                continue;
            }
            DirectoryReader::Entry e;
            while (reader.next(e)) {
                const QByteArray child =
                    FileUrl::joinPath(path, QByteArray(e.name.data(), qsizetype(e.name.size())));
                struct stat childStatus {};
                // lstat describes a link itself, so a link to a folder isn't marked as a folder. A
                // child that vanished since it was listed is left out.
                if (::lstat(child.constData(), &childStatus) == 0)
                    sources.append(FileUrl::fromPath(child, S_ISDIR(childStatus.st_mode)));
            }
            // An empty folder is already backed up by the mkdir above.
            if (sources.isEmpty()) continue;
        }
        TransferEngine engine(trash, true);
        const QString folderName = names[r];
        try {
            const OperationRecordPtr record = engine.run(
                TransferEngine::Mode::copy, sources, into,
                [&](const Conflict& conflict) {
                    // Counted when the conflict comes up, because a skipped file isn't among the
                    // created steps counted below.
                    if (backupIsNewer(conflict)) ++counts.keptNewer;
                    // Stopping is polled in both callbacks, so it can take effect in the middle of
                    // a rule; the conflict still gets its answer.
                    if (stopped()) engine.cancel();
                    return answer(conflict);
                },
                [&](const TransferProgress& progress) {
                    // Reports the name used on the drive, which may differ from the source
                    // folder's.
                    if (watch.progress) watch.progress(folderName, progress);
                    if (stopped()) engine.cancel();
                });
            for (const OperationRecord::Step& step : record->steps())
                if (step.type == OperationRecord::Step::Case::created) ++counts.copied;
            counts.failed += record->failures().size();
            // Marks the counts as stopped, while leaving the loop is up to the check at its top.
            if (record->wasCancelled) counts.stopped = true;
        } catch (const Error&) {
            // This rule adds nothing; the others still run.
        }
    }
    return counts;
}

QString title(const QString& driveName) {
    return QStringLiteral("Backed up to \u201c%1\u201d").arg(driveName);
}

// With 3 copied and 2 failed the text begins "3 copied, 2 couldn't be."; with 1 copied and none
// failed, "1 new or changed item copied and checked." The sentences on newer copies and on
// stopping follow only when they apply.
QString body(const Counts& counts) {
    QString text;
    if (counts.failed > 0)
        text = QStringLiteral("%1 copied, %2 couldn't be.").arg(counts.copied).arg(counts.failed);
    else
        text = QStringLiteral("%1 new or changed item%2 copied and checked.")
                   .arg(counts.copied)
                   .arg(counts.copied == 1 ? QString() : QStringLiteral("s"));
    if (counts.keptNewer == 1)
        text += QStringLiteral(" 1 newer copy on the drive was kept.");
    else if (counts.keptNewer > 1)
        text += QStringLiteral(" %1 newer copies on the drive were kept.").arg(counts.keptNewer);
    if (counts.stopped) text += QStringLiteral(" Stopped before the end.");
    return text;
}

} // namespace kestrove::DriveBackups
