// The self-check's disk-image group, on a fresh exFAT volume made from an
// image file: its free space shows and is plausible; the shared free-space
// figure stays until it is read again, a new reading from any folder is the
// one every view gets, and the views are told; a folder pasted onto it
// arrives whole with no partial copy left; a rename there works and never
// replaces a file that has the new name; and the mounted image is known as
// one and kept out of Offline Disks.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/Search/DriveCatalog.h"
#include "Operations/OperationCenter.h"
#include "Places/DriveReport.h"
#include "Sidebar/SidebarController.h"
#include "Support/DiskSpace.h"
#include "Support/Format.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/LocalFolder.h"
#include "platform/MountTable.h"
#include "platform/ScratchVolume.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSplitter>

#include <memory>

using namespace kestrove;

namespace E2E {

namespace {

// Shows `folder` in the pane (any page over it closed) once it lists
// `name` (anything, when empty) and has ended loading.
Task<bool> diskShowFolder(FolderViewController* pane, QByteArray folder, QString name) {
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    const QByteArray wanted = FileUrl::standardizedPath(folder);
    co_return co_await until(10, [&] {
        return FileUrl::standardizedPath(FileUrl::path(pane->folder())) == wanted &&
               !pane->session().isLoading() && (name.isEmpty() || visibleNames(pane).contains(name));
    });
}

QString spaceText(const std::optional<int64_t>& bytes) {
    return !bytes || *bytes == 0 ? QStringLiteral("Zero bytes") : Format::byteCount(*bytes);
}

// Renames the pane's item `from` to `to` in place, as F2 and typing do, and
// waits until the edit and whatever it started are over.
Task<void> renameInPlace(FolderViewController* pane, QString from, QString to) {
    co_await selectByName(pane, from);
    press(Qt::Key_F2);
    if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        editor->selectAll();
        type(to);
        press(Qt::Key_Return);
    }
    co_await untilSettled(5, [] { return !qobject_cast<QLineEdit*>(QApplication::focusWidget()); });
}

bool removeAtPath(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() &&
           FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

QByteArray readBytes(const QByteArray& path) {
    return AtomicFile::readRegular(path).data;
}

} // namespace

Task<ScratchExfat> scratchExfat(qint64 imageSize) {
    auto making = offThread([imageSize] {
        ScratchExfat made;
        const QByteArray base = ScratchVolume::temporaryBase();
        ScratchVolume::cleanStale(base);
        made.folder = ScratchVolume::startRun(base, &made.why);
        if (made.folder)
            made.volume =
                ScratchVolume::make(*made.folder, ScratchVolume::Format::exfat, &made.why, imageSize);
        return made;
    });
    co_return co_await making;
}

Task<void> diskImageGroup(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    auto making = scratchExfat(60 * 1024 * 1024);
    ScratchExfat made = co_await making;
    if (!made.volume) {
        skip(QStringLiteral("exFAT disk image: ") + made.why);
        co_return;
    }
    const QByteArray mount = made.volume->mountPoint();
    const QUrl mountUrl = FileUrl::fromPath(mount, true);
    // A folder of the volume that no pane lists until the second one opens it.
    const QByteArray store = FileUrl::joinPath(mount, "Store");
    const QByteArray filler = FileUrl::joinPath(store, "filler.bin");
    auto makingStore = offThread([store] { return LocalFolder::makeFolders(store) == 0; });
    co_await makingStore;

    // The volume's free space in the pane's status line.
    co_await diskShowFolder(pane, mount, QStringLiteral("Store"));
    co_await until(15, [&] {
        const std::optional<int64_t> shown = DiskSpace::shared().last(mountUrl);
        return shown && pane->statusText().contains(Format::byteCount(*shown));
    });
    const std::optional<int64_t> first = DiskSpace::shared().last(mountUrl);
    check(QStringLiteral("an exFAT drive shows its free space, not full (") + spaceText(first) + u')',
          first && *first > 40000000 && pane->statusText().contains(Format::byteCount(*first)));

    // A second pane beside it on the volume too; 5 MB written into Store,
    // which neither lists: both keep the figure they show until a pane
    // reads it again.
    QPointer<FolderViewController> second;
    focusFileView(pane);
    if (chooseMenuItem(run.window, QStringLiteral("splitPaneRight:")))
        co_await until(15, [&] {
            second = nullptr;
            for (FolderViewController* each :
                 run.window ? run.window->panes() : QList<FolderViewController*>())
                if (each != pane) second = each;
            return second && second->isListed() && !second->session().isLoading();
        });
    if (second &&
        FileUrl::standardizedPath(FileUrl::path(second->folder())) != FileUrl::standardizedPath(mount)) {
        auto going = diskShowFolder(second, mount, QStringLiteral("Store"));
        co_await going;
    }
    const QString firstShown = spaceText(first);
    const auto freeShown = [](FolderViewController* each) {
        if (!each) return QString();
        const QString free = QStringLiteral(" free");
        for (const QString& part : each->statusText().split(QStringLiteral("\u00b7")))
            if (part.trimmed().endsWith(free)) return part.trimmed().chopped(free.size());
        return QString();
    };
    co_await until(15, [&] { return freeShown(second) == firstShown; });
    auto writing = offThread([filler] { return AtomicFile::write(filler, QByteArray(5000000, '\0'), 0644); });
    co_await writing;
    co_await wait(2);
    if (freeShown(pane) != firstShown || freeShown(second) != firstShown)
        diag(QStringLiteral("after the write the panes show %1 and %2 free, %3 before")
                 .arg(freeShown(pane), freeShown(second), firstShown));
    check(QStringLiteral("free space stays the shared figure until it's read again"),
          second && freeShown(pane) == firstShown && freeShown(second) == firstShown);

    // The second pane opens Store (Ctrl+O on it): its new reading is what
    // it shows, and the first pane, left where it was, is told it.
    const QString paneStatus = pane->statusText();
    bool opened = false;
    if (second) {
        auto selecting = selectByName(second, QStringLiteral("Store"));
        opened = co_await selecting;
    }
    if (opened && second) {
        focusFileView(second);
        press(Qt::Key_O, Qt::ControlModifier);
    }
    const bool inStore = opened && co_await until(15, [&] {
                             return second &&
                                    FileUrl::standardizedPath(FileUrl::path(second->folder())) ==
                                        FileUrl::standardizedPath(store) &&
                                    second->isListed();
                         });
    const bool fresh = inStore && co_await until(15, [&] {
                           return !freeShown(second).isEmpty() && freeShown(second) != firstShown &&
                                  freeShown(pane) == freeShown(second);
                       });
    if (!fresh)
        diag(QStringLiteral("in Store the second pane shows %1 free, the first %2 (%3 before)")
                 .arg(freeShown(second), freeShown(pane), firstShown));
    check(QStringLiteral("a new reading from any folder is the one every view gets"), fresh);
    check(QStringLiteral("the views are told when the free space changes"),
          fresh && pane->statusText() != paneStatus &&
              FileUrl::standardizedPath(FileUrl::path(pane->folder())) == FileUrl::standardizedPath(mount));
    if (second) {
        focusFileView(second);
        chooseMenuItem(run.window, QStringLiteral("closePane:"));
        co_await until(15, [&] { return run.window && run.window->panes().size() == 1; });
    }
    focusFileView(pane);
    auto removingFiller = offThread([filler] { return removeAtPath(filler); });
    co_await removingFiller;

    // A folder pasted onto the volume: whole, no partial copy left, no failure.
    const QByteArray album = run.path("Album");
    auto building = offThread([album] {
        LocalFolder::makeFolders(FileUrl::joinPath(album, "Inside"));
        return AtomicFile::write(FileUrl::joinPath(album, "a.txt"), "one", 0644) &&
               AtomicFile::write(FileUrl::joinPath(album, "Inside/b.bin"), QByteArray(300000, '\0'), 0644);
    });
    co_await building;
    co_await diskShowFolder(pane, run.root, QStringLiteral("Album"));
    co_await selectByName(pane, QStringLiteral("Album"));
    press(Qt::Key_C, Qt::ControlModifier);
    co_await diskShowFolder(pane, mount, {});
    const qsizetype recorded = OperationCenter::shared().history().size();
    focusFileView(pane);
    press(Qt::Key_V, Qt::ControlModifier);
    const QByteArray copiedBin = FileUrl::joinPath(mount, "Album/Inside/b.bin");
    const bool copied = co_await untilSettled(
        30, [&] { return OperationCenter::shared().history().size() > recorded && exists(copiedBin); });
    QList<OperationRecord::Failure> failures;
    if (OperationCenter::shared().history().size() > recorded)
        failures = OperationCenter::shared().history().last()->failures();
    auto comparing = offThread([album, mount, copiedBin] {
        QStringList partial;
        for (const QByteArray& folder : {mount, FileUrl::joinPath(mount, "Album")})
            for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
                if (name.startsWith(".kestrove-partial-")) partial.append(QString::fromUtf8(name));
        const QByteArray original = readBytes(FileUrl::joinPath(album, "Inside/b.bin"));
        const bool same = original.size() == 300000 && readBytes(copiedBin) == original &&
                          readBytes(FileUrl::joinPath(mount, "Album/a.txt")) == "one";
        return same && partial.isEmpty();
    });
    const bool whole = co_await comparing;
    QStringList reasons;
    for (const OperationRecord::Failure& failure : failures)
        reasons.append(failure.reason);
    check(QStringLiteral("copying a folder onto an exFAT drive finishes, whole, with no error") +
              (reasons.isEmpty() ? QString()
                                 : QStringLiteral(" (") + reasons.join(QStringLiteral("; ")) + u')'),
          copied && whole && failures.isEmpty());

    // Renames in the copied folder: one to a free name, one to a taken name.
    const QByteArray copiedAlbum = FileUrl::joinPath(mount, "Album");
    co_await diskShowFolder(pane, copiedAlbum, QStringLiteral("a.txt"));
    co_await renameInPlace(pane, QStringLiteral("a.txt"), QStringLiteral("renamed.txt"));
    const bool renamed = exists(FileUrl::joinPath(copiedAlbum, "renamed.txt")) &&
                         !exists(FileUrl::joinPath(copiedAlbum, "a.txt"));
    auto blocking = offThread([copiedAlbum] {
        return AtomicFile::write(FileUrl::joinPath(copiedAlbum, "taken.txt"), "keep", 0644);
    });
    co_await blocking;
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("taken.txt")); });
    co_await renameInPlace(pane, QStringLiteral("renamed.txt"), QStringLiteral("taken.txt"));
    pane->hideOverlay();
    auto reading =
        offThread([copiedAlbum] { return readBytes(FileUrl::joinPath(copiedAlbum, "taken.txt")); });
    const QByteArray kept = co_await reading;
    check(QStringLiteral("renaming on an exFAT drive works, and never replaces a file already there"),
          renamed && kept == "keep" && exists(FileUrl::joinPath(copiedAlbum, "renamed.txt")));

    // The image as the drive rules see it, and the sidebar once the mount is known.
    auto entries =
        offThread([mount] { return std::make_pair(MountTable::entryFor(mount), MountTable::entryFor("/")); });
    const std::pair<std::optional<MountEntry>, std::optional<MountEntry>> found = co_await entries;
    const std::optional<MountEntry>& entry = found.first;
    const std::optional<MountEntry>& rootEntry = found.second;
    check(QStringLiteral("a mounted disk image is recognised as one"),
          entry && Catalogue::isDiskImage(*entry) && rootEntry && !Catalogue::isDiskImage(*rootEntry));
    if (entry) Catalogue::volumeMounted(*entry);
    auto identifying = offThread([mountUrl] { return DriveCatalog::volumeID(mountUrl); });
    const std::optional<QString> volumeID = co_await identifying;
    QPointer<SidebarController> sidebar =
        run.window && run.window->split() ? run.window->split()->findChild<SidebarController*>() : nullptr;
    const QString volumeName = FileUrl::lastComponent(mountUrl);
    const auto catalogued = [&] {
        return sidebar &&
               sidebar->contentsForTesting().value(QStringLiteral("Offline Disks")).contains(volumeName);
    };
    // Cataloguing would run on a worker and show in the sidebar: give it time.
    const bool shownOffline = co_await untilSettled(2, catalogued);
    auto listing = offThread([volumeID] {
        if (!volumeID) return false;
        for (const DriveCatalog::Drive& drive : DriveCatalog::drives())
            if (drive.id == *volumeID) return true;
        return false;
    });
    const bool inCatalogue = co_await listing;
    check(QStringLiteral("a disk image isn't added to Offline Disks"), !shownOffline && !inCatalogue);

    co_await diskShowFolder(pane, run.root, QStringLiteral("alpha.txt"));
    auto removingAlbum = offThread([album] { return removeAtPath(album); });
    co_await removingAlbum;
    auto detaching = offThread([made] {
        made.volume->detach();
        return true;
    });
    co_await detaching;
}

} // namespace E2E
