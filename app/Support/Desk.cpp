#include "Support/Desk.h"

#include "platform/DialogPath.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QThreadPool>
#include <algorithm>

namespace kestrove {

namespace {

// The files a dialog answered, by their paths' bytes: those whose text may
// not be the name as it stands (DialogPath) are worked out on their volume's
// pool while the window goes on painting; one that could name two files (or,
// with `existing`, one that names none) is left out.
QList<QByteArray> chosenPaths(const QList<QByteArray>& given, bool existing = false) {
    if (std::none_of(given.cbegin(), given.cend(), DialogPath::needsResolving)) return given;
    std::optional<QList<QByteArray>> resolved;
    QEventLoop loop;
    WorkPools::run(
        WorkPools::forPath(given.first()), &loop,
        [given, existing] {
            QList<QByteArray> paths;
            for (const QByteArray& path : given) {
                const std::optional<QByteArray> found = DialogPath::resolve(path);
                if (found && (!existing || FileStatus::read(*found, false))) paths.append(*found);
            }
            return paths;
        },
        [&](QList<QByteArray> paths) {
            resolved = std::move(paths);
            loop.quit();
        });
    while (!resolved && !QCoreApplication::closingDown())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return resolved.value_or(QList<QByteArray>());
}

QList<QByteArray> chosenPaths(const QStringList& files, bool existing = false) {
    QList<QByteArray> given;
    for (const QString& file : files)
        if (!file.isEmpty()) given.append(file.toUtf8());
    return chosenPaths(given, existing);
}

// The same for the dialog's URLs: the desktop's own dialog gives the bytes
// as they are, the toolkit's the text it showed.
QList<QByteArray> chosenPaths(const QList<QUrl>& urls) {
    QList<QByteArray> given;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) given.append(FileUrl::path(url));
    return chosenPaths(given);
}

// The toolkit's file dialog, which finds a name that isn't UTF-8 by its
// bytes: the dialog's own check that a chosen file exists reads the name as
// shown, and so would never find it. With `takesFolder` it also takes a
// folder: the accept button with a folder selected chooses it; a double click
// still opens the folder.
class ChooserDialog : public QFileDialog {
public:
    ChooserDialog(QWidget* parent, const QString& title, const QString& start, bool takesFolder = false)
        : QFileDialog(parent, title, start), m_takesFolder(takesFolder) {
        if (takesFolder) {
            setOption(QFileDialog::DontUseNativeDialog, true);
            setFileMode(QFileDialog::ExistingFile);
        }
    }
    // The files chosen, by their bytes.
    QList<QByteArray> chosen() const { return m_chosen ? *m_chosen : chosenPaths(selectedFiles()); }
    // Whether they were found as the dialog was accepted.
    bool foundOnAccept() const { return m_chosen.has_value(); }

    void accept() override {
        const QStringList files = selectedFiles();
        if (m_takesFolder && files.size() == 1 && QFileInfo(files.first()).isDir() &&
            QFileInfo(files.first()) != QFileInfo(directory().absolutePath())) {
            QDialog::accept();
            return;
        }
        const bool opens = acceptMode() == QFileDialog::AcceptOpen;
        if (opens && std::any_of(files.cbegin(), files.cend(), [](const QString& file) {
                return DialogPath::needsResolving(file.toUtf8());
            })) {
            const QList<QByteArray> found = chosenPaths(files, true);
            if (!found.isEmpty() && found.size() == files.size()) {
                m_chosen = found;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    const bool m_takesFolder;
    std::optional<QList<QByteArray>> m_chosen;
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
        ChooserDialog dialog(question.parent, question.title, start, true);
        if (!question.acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, question.acceptLabel);
        if (dialog.exec() != QDialog::Accepted) return {};
        const QList<QByteArray> chosen = dialog.chosen();
        if (chosen.isEmpty()) return {};
        return {FileUrl::fromPath(chosen.first())};
    }
    ChooserDialog dialog(question.parent, question.title, start);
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
    const bool folders = question.pick == FileQuestion::Pick::folders;
    QList<QUrl> chosen;
    for (const QByteArray& path :
         folders || dialog.foundOnAccept() ? dialog.chosen() : chosenPaths(dialog.selectedUrls()))
        chosen.append(FileUrl::fromPath(path, folders));
    return chosen;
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
    const QList<QByteArray> chosen = chosenPaths(dialog.selectedUrls().mid(0, 1));
    return chosen.isEmpty() ? QUrl() : FileUrl::fromPath(chosen.first());
}

void Desk::open(const QUrl& url) {
    if (Opener* const opener = openerInUse()) opener->open(url);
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
    if (Opener* const opener = openerInUse()) opener->open(link);
}

} // namespace kestrove
