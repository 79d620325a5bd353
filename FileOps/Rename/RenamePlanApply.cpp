#include "FileOps/Rename/RenamePlan.h"

#include "FileOps/OperationError.h"
#include "FileOps/Rename/RenamePlanPrepared.h"
#include "FileOps/Transfer/InSlices.h"
#include "FileOps/Transfer/RenameApplyHeld.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <vector>

namespace kestrove {

using Rename::inSlices;
using RenameApply::Item;

OperationRecordPtr RenamePlan::apply(const std::function<void()>& afterEachRename) const {
    return apply(afterEachRename, {});
}

OperationRecordPtr RenamePlan::apply(const std::function<void()>& afterEachRename,
                                     const std::function<bool()>& stopped) const {
    for (const Entry& entry : entries)
        if (entry.problem) throw OperationError::badName(*entry.problem);
    const qsizetype count = entries.size();
    // As the plan worked it out, unless an entry was changed since.
    const Prepared* const known =
        m_prepared && m_prepared->entries.isSharedWith(entries) ? m_prepared.get() : nullptr;
    // Which items change (with each one's path when the plan's are unknown),
    // then each changing item's paths, in a few slices side by side.
    std::vector<QByteArray> froms;
    std::vector<char> changes;
    if (!known) {
        froms.resize(size_t(count));
        changes.resize(size_t(count), 0);
        inSlices(count, [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                const Entry& entry = entries.at(i);
                QByteArray from = FileUrl::path(entry.url);
                // Unchanged (canonically equivalent texts count as equal), as Entry::changes().
                if (const QString current = FileName::decode(FileUrl::lastPathComponent(from));
                    entry.newName == current || entry.newName.normalized(QString::NormalizationForm_C) ==
                                                    current.normalized(QString::NormalizationForm_C))
                    continue;
                froms[size_t(i)] = std::move(from);
                changes[size_t(i)] = 1;
            }
        });
    }
    const std::vector<char>& changing = known ? known->changing : changes;
    std::vector<qsizetype> entryOf; // each item's entry
    entryOf.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        if (changing[size_t(i)]) entryOf.push_back(i);
    std::vector<Item> items(entryOf.size());
    inSlices(qsizetype(items.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype j = begin; j < end; ++j) {
            const size_t k = size_t(entryOf[size_t(j)]);
            const Entry& entry = entries.at(qsizetype(k));
            Item& out = items[size_t(j)];
            if (!known) {
                out.from = std::move(froms[k]);
                out.to = FileUrl::joinPath(FileUrl::parentPath(out.from), FileName::encode(entry.newName));
                continue;
            }
            const QByteArray& folder = known->folders[k];
            const QByteArray name = FileName::encode(entry.newName);
            out.to.reserve(folder.size() + 1 + name.size());
            out.to.append(folder);
            if (!folder.endsWith('/')) out.to.append('/');
            out.to.append(name);
            out.from = known->paths[k];
            out.folderPath = &folder;
        }
    });
    if (items.empty()) throw OperationError::badName(QStringLiteral("Nothing would change."));
    // The record is made while the renames go on, once the journal has read
    // each item's identity and kind: a rename keeps the identity, so the
    // record notes it too, and a folder's new URL is a folder URL, as a
    // single rename gives it.
    auto record = OperationRecord::make(OperationRecord::Kind::batchRename);
    const auto makeRecord = [&] {
        record->reserve(qsizetype(items.size()));
        for (size_t k = 0; k < items.size(); ++k) {
            const Item& item = items[k];
            const QUrl& from = entries.at(entryOf[k]).url;
            const QUrl to = FileUrl::fromPath(item.to, item.isFolder || FileUrl::isDirectoryUrl(from));
            record->add(OperationRecord::Step::renamed(from, to));
            if (item.device || item.inode) record->noteIdentity(to, {item.device, item.inode});
        }
    };
    const OperationJournal::Entry entry = renameAllHeld(items, afterEachRename, stopped, makeRecord);
    OperationJournal::finish(entry, *record);
    // The items' names and paths are many small blocks: freed off the caller's way.
    Rename::freeLater(std::move(items));
    return record;
}

} // namespace kestrove
