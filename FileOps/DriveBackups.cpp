/*
 * Keeps a list of folder-to-drive rules as JSON in the user's settings and copies those folders to
 * a drive when asked. The stored list comes out through decode, may grow through adding and goes
 * back through setRules. A backup run takes such a list, hands each folder to a transfer engine
 * and lets answer settle name conflicts without asking anyone. The counts it returns feed the
 * notification text.
 */
#include "FileOps/DriveBackups.h"

#include "FileOps/TrashCan.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <sys/stat.h>

namespace kestrove::DriveBackups {

QByteArray encode(const QList<Rule>& rules) {
    QJsonArray array;
    for (const Rule& rule : rules)
        array.append(QJsonObject{{QStringLiteral("volumeID"), rule.volumeID},
                                 {QStringLiteral("volumeName"), rule.volumeName},
                                 {QStringLiteral("folder"), rule.folder}});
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
        // toObject gives an empty object for anything else, and a missing key gives an undefined
        // value, so the lookups above can't fail and this one test catches both cases. Rules
        // already read are dropped as well.
        if (!value.isObject() || !id.isString() || !name.isString() || !folder.isString()) return {};
        rules.append({id.toString(), name.toString(), folder.toString()});
    }
    return rules;
}

QList<Rule> rules(const UserDefaults& defaults) {
    const std::optional<QByteArray> data = defaults.dataValue(rulesKey);
    return data ? decode(*data) : QList<Rule>{};
}

void setRules(UserDefaults& defaults, const QList<Rule>& rules) {
    defaults.setData(rulesKey, encode(rules));
}

// The list grows during the loop, so a folder given twice in one call is added once. The drive's
// name takes no part in the comparison: after a rename the existing rule stays, with the old name.
QList<Rule> adding(QList<Rule> rules, const QString& volumeID, const QString& volumeName,
                   const QList<QUrl>& folders) {
    for (const QUrl& url : folders) {
        const Rule rule{volumeID, volumeName, FileName::decode(FileUrl::path(url))};
        const bool known = std::any_of(rules.cbegin(), rules.cend(), [&](const Rule& r) {
            return r.volumeID == rule.volumeID && r.folder == rule.folder;
        });
        if (!known) rules.append(rule);
    }
    return rules;
}

ConflictAnswer answer(const Conflict& conflict) {
    if (conflict.sourceIsFolder && conflict.existingIsFolder) return {ConflictChoice::merge, false};
    // Both times must be known, and the margin is strict: with the copy at 10:00:00, a source of
    // 10:00:01 is skipped and one of 10:00:02 replaces it.
    if (!conflict.sourceIsFolder && !conflict.existingIsFolder && conflict.sourceModified &&
        conflict.existingModified &&
        *conflict.sourceModified > conflict.existingModified->addingSeconds(1))
        return {ConflictChoice::replace, false};
    return {ConflictChoice::skip, false};
}

Counts run(const QList<Rule>& rules, const QUrl& drive, const TrashCan& trash) {
    Counts counts;
    const QUrl backups = FileUrl::appending(drive, backupFolderName, true);
    SupportPaths::makeFolders(FileUrl::path(backups), 0755);
    for (const Rule& rule : rules) {
        // Turns the stored text back into the path's bytes, the reverse of the decoding in adding.
        const QByteArray path = FileName::encode(rule.folder);
        struct stat st{};
        // stat follows links, so a path that is a link to a folder counts as a folder here.
        if (::stat(path.constData(), &st) != 0) continue;
        TransferEngine engine(trash, true);
        try {
            const OperationRecordPtr record =
                engine.run(TransferEngine::Mode::copy, {FileUrl::fromPath(path, S_ISDIR(st.st_mode))}, backups,
                           [](const Conflict& conflict) { return answer(conflict); });
            for (const OperationRecord::Step& step : record->steps())
                if (step.type == OperationRecord::Step::Case::created) ++counts.copied;
            counts.failed += record->failures().size();
        } catch (const Error&) {
            // This rule adds nothing; the others still run.
        }
    }
    return counts;
}

QString title(const QString& driveName) {
    return QStringLiteral("Backed up to \u201c%1\u201d").arg(driveName);
}

// A single failure switches to the wording with both numbers. Without one, a count of 1 gives
// "item", while 0 and 3 give "items".
QString body(const Counts& counts) {
    if (counts.failed > 0)
        return QStringLiteral("%1 copied, %2 couldn't be.").arg(counts.copied).arg(counts.failed);
    return QStringLiteral("%1 new or changed item%2 copied and checked.")
        .arg(counts.copied)
        .arg(counts.copied == 1 ? QString() : QStringLiteral("s"));
}

} // namespace kestrove::DriveBackups
