#include "Support/Desk.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SpawnProcess.h"
#include "platform/WorkPools.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QThreadPool>

namespace kestrove {

namespace {

// A file dialog that also takes a folder: the accept button with a folder
// selected chooses it; a double click still opens the folder.
class FileOrFolderDialog : public QFileDialog {
public:
    FileOrFolderDialog(QWidget* parent, const QString& title, const QString& start)
        : QFileDialog(parent, title, start) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::ExistingFile);
    }
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir() &&
            QFileInfo(chosen.first()) != QFileInfo(directory().absolutePath())) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

Desk*& deskInUse() {
    static Desk desktop;
    static Desk* inUse = &desktop;
    return inUse;
}

Desk::Opener*& openerInUse() {
    static Desk::Opener* inUse = nullptr;
    return inUse;
}

// Without an opener: xdg-open on a worker with the file's path or the URL, an
// argument list (no shell). Only an absolute URL, so its text can't be read
// as an option.
void openThroughXdgOpen(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty()) return;
    const QByteArray target = url.isLocalFile() ? FileUrl::path(url) : url.toEncoded();
    if (target.startsWith('-')) return;
    WorkPools::system()->start([target] { SpawnProcess::run("/usr/bin/xdg-open", {target}); });
}

} // namespace

void Desk::setOpener(Opener* opener) {
    openerInUse() = opener;
}

Desk::Opener* Desk::opener() {
    return openerInUse();
}

Desk& Desk::shared() {
    return *deskInUse();
}

Desk::Use::Use(Desk& desk) : m_previous(deskInUse()) {
    deskInUse() = &desk;
}

Desk::Use::~Use() {
    deskInUse() = m_previous;
}

void Desk::beep() {
    QApplication::beep();
}

QByteArray Desk::openableFolder(const QByteArray& folder) {
    QByteArray path = folder;
    while (!path.isEmpty() && !QByteArrayView(path).isValidUtf8()) {
        if (!path.contains('/')) return {};
        path = FileUrl::parentPath(path);
    }
    return path;
}

QList<QUrl> Desk::choose(const FileQuestion& question) {
    const QString start = QString::fromUtf8(openableFolder(question.startFolder));
    if (question.pick == FileQuestion::Pick::fileOrFolder) {
        FileOrFolderDialog dialog(question.parent, question.title, start);
        if (!question.acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, question.acceptLabel);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        const QString chosen = dialog.selectedFiles().first();
        if (chosen.isEmpty()) return {};
        return {FileUrl::fromPath(FileName::encode(chosen))};
    }
    QFileDialog dialog(question.parent, question.title, start);
    switch (question.pick) {
    case FileQuestion::Pick::file:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileQuestion::Pick::files:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileQuestion::Pick::folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case FileQuestion::Pick::folders:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // Several folders at once: the built-in dialog's views allow it.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        break;
    case FileQuestion::Pick::fileOrFolder:
        break;
    }
    // A read-only dialog offers no New Folder.
    if (!question.newFolders) dialog.setOption(QFileDialog::ReadOnly, true);
    if (!question.acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, question.acceptLabel);
    if (question.showHidden) dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (!question.nameFilters.isEmpty()) dialog.setNameFilters(question.nameFilters);
    const bool toWindow = question.windowModal && question.parent;
    dialog.setWindowModality(toWindow ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return {};
    if (question.pick != FileQuestion::Pick::folders) return dialog.selectedUrls();
    QList<QUrl> folders;
    for (const QString& path : dialog.selectedFiles())
        if (!path.isEmpty()) folders.append(FileUrl::fromPath(FileName::encode(path), true));
    return folders;
}

QUrl Desk::chooseSave(const SaveQuestion& question) {
    QFileDialog dialog(question.parent, question.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!question.nameFilters.isEmpty()) dialog.setNameFilters(question.nameFilters);
    if (question.proposed.isLocalFile()) {
        dialog.setDirectoryUrl(FileUrl::parent(question.proposed));
        dialog.selectFile(FileName::decode(FileUrl::lastPathComponent(FileUrl::path(question.proposed))));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return {};
    return dialog.selectedUrls().first();
}

void Desk::open(const QUrl& url) {
    if (Opener* const opener = openerInUse())
        opener->open(url);
    else
        openThroughXdgOpen(url);
}

void Desk::drag(QWidget* source, const QList<QUrl>& urls, const QPixmap& picture) {
    auto* drag = new QDrag(source);
    auto* data = new QMimeData;
    data->setUrls(urls);
    drag->setMimeData(data);
    if (!picture.isNull()) drag->setPixmap(picture);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

void Desk::openLink(const QUrl& link) {
    if (Opener* const opener = openerInUse())
        opener->open(link);
    else
        openThroughXdgOpen(link);
}

} // namespace kestrove
