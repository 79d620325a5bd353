/*
 * Finds what lies in the user's Trash, on two routes that share the same folder lookup and the
 * same items() reader. The direct one blocks its caller: trashFolders() names the "files" folders
 * and items() lists them. gather() does the same work on worker pools, one read for each volume,
 * and joins the answers on the context's thread. Nothing is deleted here; the result is the list
 * that later steps act on.
 */
#include "App/EmptyTrash.h"

#include "FileOps/Trash/FreedesktopTrash.h"
#include "platform/Accounts.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/WorkPools.h"

#include <QSet>
#include <memory>

#include <unistd.h>

namespace kestrove::EmptyTrash {

QList<QByteArray> trashFolders() {
    QList<QByteArray> files;
    for (const QByteArray& folder : FreedesktopTrash::trashFolders(
             FreedesktopTrash::currentUser().homeTrash, MountTable::mountPoints(), Accounts::currentUser()))
        files.append(folder + "/files");
    return files;
}

QList<QByteArray> trashMountPoints(const QList<MountEntry>& table) {
    // Matched by file system type, not by path: a "proc" entry is dropped wherever it is mounted,
    // while a type that isn't named here is kept.
    static const QSet<QByteArray> holdNone = {
        "proc",     "sysfs",  "devpts",     "cgroup",   "cgroup2", "securityfs", "debugfs",
        "tracefs",  "pstore", "bpf",        "efivarfs", "mqueue",  "hugetlbfs",  "binfmt_misc",
        "configfs", "nsfs",   "rpc_pipefs", "fusectl",  "autofs",  "squashfs",
    };
    QList<QByteArray> points;
    for (const MountEntry& entry : table)
        if (!holdNone.contains(entry.fsType) && !points.contains(entry.mountPoint))
            points.append(entry.mountPoint);
    return points;
}

QList<FreedesktopTrash::Seen> items(const QList<QByteArray>& filesFolders) {
    QList<FreedesktopTrash::Seen> found;
    for (const QByteArray& folder : filesFolders) {
        DirectoryReader reader(folder, false);
        // A folder that doesn't open adds nothing and the loop goes on, so one bad Trash doesn't
        // hide the others.
        if (!reader.isOpen()) continue;
        DirectoryReader::Entry entry;
        while (reader.next(entry))
            if (std::optional<FreedesktopTrash::Seen> seen = FreedesktopTrash::see(
                    folder + '/' + QByteArray(entry.name.data(), qsizetype(entry.name.size()))))
                found.append(std::move(*seen));
    }
    return found;
}

void gather(QObject* context, const QByteArray& homeTrash, std::function<QList<QByteArray>()> mountPoints,
            std::function<void(const QList<FreedesktopTrash::Seen>& items)> done) {
    WorkPools::run(
        WorkPools::system(), context, [mountPoints = std::move(mountPoints)] { return mountPoints(); },
        [context, homeTrash, done = std::move(done)](const QList<QByteArray>& points) {
            // One answer for the home Trash, then one for each mount, in that order.
            struct Answers {
                QList<QList<FreedesktopTrash::Seen>> items;
                qsizetype waiting = 0;
            };
            // Shared, because the answers arrive after this function has returned; the last
            // callback to go frees it.
            auto answers = std::make_shared<Answers>();
            // One slot more than there are mounts: with two mounts, slot 0 is the home Trash and
            // slots 1 and 2 the mounts. The count is complete before the first read starts, so no
            // early answer can bring it to zero.
            answers->items.resize(points.size() + 1);
            answers->waiting = points.size() + 1;
            const uid_t user = Accounts::currentUser();
            // Captures by reference, which holds only because it is called before this function
            // ends; the two inner lambdas outlive it and therefore copy what they need.
            const auto read = [&](qsizetype at, const QByteArray& volume, const QByteArray& home,
                                  const QList<QByteArray>& mounts) {
                WorkPools::run(
                    WorkPools::forPath(volume), context,
                    [home, mounts, user] {
                        QList<QByteArray> files;
                        for (const QByteArray& folder : FreedesktopTrash::trashFolders(home, mounts, user))
                            files.append(folder + "/files");
                        return items(files);
                    },
                    [answers, at, done](const QList<FreedesktopTrash::Seen>& found) {
                        // Stored by position, so a slow volume changes when the result is ready
                        // but not its order.
                        answers->items[at] = found;
                        if (--answers->waiting > 0) return;
                        // A Trash found twice (a mount point listed twice) counts once.
                        QList<FreedesktopTrash::Seen> all;
                        QSet<QByteArray> seen;
                        for (const QList<FreedesktopTrash::Seen>& part : std::as_const(answers->items))
                            for (const FreedesktopTrash::Seen& item : part)
                                if (!seen.contains(item.inTrash)) {
                                    seen.insert(item.inTrash);
                                    all.append(item);
                                }
                        done(all);
                    });
            };
            // The home read gets no mounts and each mount read no home, so no read touches another
            // volume's folders. Without any mounts the home answer alone completes the count.
            read(0, homeTrash, homeTrash, {});
            for (qsizetype i = 0; i < points.size(); ++i)
                read(i + 1, points[i], {}, {points[i]});
        });
}

} // namespace kestrove::EmptyTrash
