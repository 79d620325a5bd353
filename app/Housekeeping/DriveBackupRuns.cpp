#include "Housekeeping/DriveBackupRuns.h"

#include "FileCore/Search/DriveCatalog.h"
#include "FileOps/TrashCan.h"
#include "Support/NotificationRouter.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QThread>
#include <QThreadPool>

namespace kestrove::DriveBackups {

namespace {

class SystemHost final : public Host {
public:
    std::optional<QString> volumeID(const QUrl& drive) override { return DriveCatalog::volumeID(drive); }
    QList<QUrl> chooseFolders(QWidget* parent, const QString& message) override {
        QFileDialog dialog(parent, message);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // Several folders at once: the built-in dialog's views allow it.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Back Up"));
        if (dialog.exec() != QDialog::Accepted) return {};
        QList<QUrl> folders;
        for (const QString& path : dialog.selectedFiles())
            folders.append(FileUrl::fromPath(FileName::encode(path), true));
        return folders;
    }
};

Host* standIn = nullptr;

// Read on the main thread; a worker is handed the one in place when it starts.
Host& host() {
    static SystemHost system;
    return standIn ? *standIn : system;
}

// Finds the drive's id on a worker (it may ask the disk service) and goes
// on with it on the main thread.
void withID(const QUrl& drive, std::function<void(const std::optional<QString>&)> next) {
    WorkPools::run(
        WorkPools::forUrl(drive), QCoreApplication::instance(),
        [drive, &asked = host()] { return asked.volumeID(drive); }, std::move(next));
}

} // namespace

void setHost(Host* host) {
    standIn = host;
}

void notify(const QString& title, const QString& body) {
    NotificationRouter::shared().post(title, body, std::nullopt);
}

void setUp(const QUrl& drive) {
    withID(drive, [drive](const std::optional<QString>& id) {
        if (!id) {
            QApplication::beep();
            return;
        }
        const QString name = FileUrl::lastComponent(drive);
        const QList<QUrl> folders = host().chooseFolders(
            QApplication::activeWindow(),
            QStringLiteral("Choose folders to back up to \u201c%1\u201d whenever it's connected.").arg(name));
        if (folders.isEmpty()) return;
        UserDefaults& defaults = UserDefaults::standard();
        setRules(defaults, adding(rules(defaults), *id, name, folders));
        runBackups(drive);
    });
}

void volumeMounted(const QUrl& drive) {
    if (rules(UserDefaults::standard()).isEmpty()) return;
    withID(drive, [drive](const std::optional<QString>& id) {
        if (!id) return;
        const QList<Rule> all = rules(UserDefaults::standard());
        if (std::any_of(all.cbegin(), all.cend(), [&](const Rule& r) { return r.volumeID == *id; }))
            runBackups(drive);
    });
}

void runBackups(const QUrl& drive, std::function<void(const Counts&)> done) {
    const QList<Rule> all = rules(UserDefaults::standard());
    WorkPools::forUrl(drive)->start([drive, all, done = std::move(done), &asked = host()] {
        const std::optional<QString> id = asked.volumeID(drive);
        if (!id) return;
        QList<Rule> mine;
        for (const Rule& rule : all)
            if (rule.volumeID == *id) mine.append(rule);
        if (mine.isEmpty()) return;
        QThread::currentThread()->setPriority(QThread::LowPriority);
        const Counts counts = run(mine, drive, TrashCan::system());
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [drive, counts, done] {
                notify(title(FileUrl::lastComponent(drive)), body(counts));
                if (done) done(counts);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove::DriveBackups
