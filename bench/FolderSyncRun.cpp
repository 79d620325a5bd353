// A whole folder sync, run beside rsync by bench/compare.d/66-folder-sync.sh
// (a program of its own, so that its memory is the sync's alone).
//   FolderSyncRun --make-trees DIR    makes DIR/left and DIR/right, 100,000 files each (200 folders
//                                     of 500), where left has 500 files changed, 500 added and 500
//                                     removed against right
//   FolderSyncRun --sync LEFT RIGHT   one Make Right Match Left as the Compare Folders page runs it
//                                     (compare, tree order, plan, apply with its journal), replaced
//                                     and extra items going to a Trash in RIGHT/../sync-home
#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/FolderSync.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileUrl.h"

#include "BenchNames.h"

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// The two trees of a sync: every file has 1 KiB of its own text and a name
// of its own; the left tree's changes are spread over all its folders.
int makeSyncTrees(const QByteArray& base) {
    constexpr int syncFolders = 200;
    constexpr int syncFiles = 500;
    if (::mkdir(base.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    for (const char* side : {"/left", "/right"}) {
        const bool left = side[1] == 'l';
        const QByteArray root = base + side;
        if (::mkdir(root.constData(), 0755) != 0) return std::perror("mkdir"), 1;
        int n = 0;
        for (int f = 0; f < syncFolders; ++f) {
            const QByteArray folder = root + "/folder " + QByteArray::number(f);
            if (::mkdir(folder.constData(), 0755) != 0) return std::perror("mkdir"), 1;
            const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) return std::perror("open"), 1;
            for (int i = 0; i < syncFiles; ++i, ++n) {
                // One in 200 changed, one in 200 only on the left, one in 200 only on the right.
                const int which = n % 200;
                if ((which == 1 && !left) || (which == 2 && left)) continue;
                const bool changed = which == 0 && left;
                QByteArray content = "file " + QByteArray::number(n) + (changed ? " changed\n" : "\n");
                content = content.repeated(1024 / content.size() + 1).left(1024);
                const QByteArray name = "file " + QByteArray::number(n) + ".txt";
                if (!bench::writeFileAt(dfd, name.constData(), content, 1'700'000'000 + (changed ? 60 : 0)))
                    return ::close(dfd), std::perror("write"), 1;
            }
            ::close(dfd);
        }
    }
    return 0;
}

int syncOnce(const QByteArray& left, const QByteArray& right) {
    // An absolute path: a relative HOME or XDG folder counts as unset, and
    // the Trash and journals would be the real home's.
    char* above = ::realpath((right + "/..").constData(), nullptr);
    if (!above) return std::perror("realpath"), 1;
    const QByteArray home = QByteArray(above) + "/sync-home";
    std::free(above);
    ::mkdir(home.constData(), 0700);
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
    const QUrl l = FileUrl::fromPath(left, true), r = FileUrl::fromPath(right, true);
    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(l, r, false));
    const FolderDiff::Plan plan = FolderDiff::plan(FolderDiff::Action::makeRightMatchLeft, rows, {}, true);
    const OperationRecordPtr record = FolderDiff::apply(plan, l, r, TrashCan::system());
    for (const OperationRecord::Failure& failure : record->failures())
        std::fprintf(stderr, "%s\n", failure.reason.toUtf8().constData());
    return record->failures().isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-trees") == 0) return makeSyncTrees(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--sync") == 0) return syncOnce(argv[2], argv[3]);
    std::fprintf(stderr, "usage: FolderSyncRun --make-trees DIR | --sync LEFT RIGHT\n");
    return 2;
}
