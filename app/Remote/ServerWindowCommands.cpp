/*
 * Turns what the user does in a server window (menu choice, key, drop) into questions on the main
 * thread and operations on the server. The rules at the top build texts, menu rows and key
 * meanings from their arguments and touch neither window nor server. The window's methods below
 * read the selection, ask what they need, then hand `run` a lambda for the server work. These
 * lambdas hold the client by shared pointer and the items by value, so the work needs nothing from
 * the window; what has to happen on the main thread is returned as a step. Making a share link and
 * writing a dragged item go around the runner and report their own failures.
 */
#include "Remote/ServerWindowCommands.h"

#include "Design/Modal.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/S3Client.h"
#include "Remote/RemoteEditing.h"
#include "Remote/ServerWindow.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include "Support/Reveal.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QStandardPaths>
#include <QThreadPool>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove {

// ---------------------------------------------------------------- rules

namespace ServerWindowCommands {

// Joins an opening that ends in a left quote, the name, and a closing quote with an ellipsis, so
// remove with a.txt gives “Deleting “a.txt”…”. The texts are UTF-8 literals and therefore go
// through fromUtf8.
QString label(Verb verb, const QString& name) {
    const char* opening = "";
    switch (verb) {
    case Verb::open:
        opening = "Opening “";
        break;
    case Verb::download:
        opening = "Downloading “";
        break;
    case Verb::upload:
        opening = "Uploading “";
        break;
    case Verb::newFolder:
        opening = "Creating “";
        break;
    case Verb::rename:
        opening = "Renaming “";
        break;
    case Verb::duplicate:
        opening = "Duplicating “";
        break;
    case Verb::remove:
        opening = "Deleting “";
        break;
    }
    return QString::fromUtf8(opening) + name + QStringLiteral("”…");
}

// Trimming comes first, so " a " is accepted as "a" and " .. " is still refused. A slash would
// turn the name into a path, and "." and ".." mean the folder itself and its parent.
std::optional<QString> usableName(const QString& typed) {
    const QString name = typed.trimmed();
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..") return std::nullopt;
    return name;
}

// The plain name counts as the first, so numbering starts at 2: with "untitled folder" and
// "untitled folder 2" taken the result is "untitled folder 3". The loop ends because `taken` is
// finite. The comparison is exact, case included.
QString proposedFolderName(const QSet<QString>& taken) {
    const QString base = QStringLiteral("untitled folder");
    if (!taken.contains(base)) return base;
    for (int n = 2;; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

// Length of the part before the extension, which `ask` preselects. "photo.jpg" gives 5 and
// "archive.tar.gz" gives 11, as only the last dot counts; ".profile" and "name." give their whole
// length.
qsizetype baseNameLength(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // No extension: no dot, a leading dot only, or a dot at the end.
    if (dot <= 0 || dot == name.size() - 1) return name.size();
    return dot;
}

// Needs at least one item; deleteSelected returns before calling it on an empty selection. One
// item is named, several are only counted.
QString deleteMessage(const QList<RemoteItem>& items, const QString& serverName) {
    if (items.size() == 1) return L("Delete “%1” from %2?", items.first().name(), serverName);
    return LN("Delete %n item from %1?", "Delete %n items from %1?", items.size()).arg(serverName);
}

// The wording follows the number of folders, not of items: three files and one folder get the
// singular "the folder" text, while files alone get the text without a word about contents.
QString deleteInformative(const QList<RemoteItem>& items) {
    int folders = 0;
    for (const RemoteItem& item : items)
        if (item.isFolder) ++folders;
    if (folders == 0)
        return L("This deletes it on the server. It can't be undone and doesn't go to the Trash.");
    return LN(
        "This deletes everything inside the folder too on the server. It can't be undone and doesn't go "
        "to the Trash.",
        "This deletes everything inside the folders too on the server. It can't be undone and doesn't go "
        "to the Trash.",
        folders);
}

QString downloadedFolderName(const QDateTime& when) {
    const QLocale locale;
    QString stamp = locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
                    locale.toString(when.time(), QStringLiteral("HH:mm:ss"));
    // A short date may contain slashes, and a slash in the result would split the folder name into
    // two path levels. Colons become dots as well, so 14:05:09 ends up as 14.05.09.
    stamp.replace(u'/', u'-');
    stamp.replace(u':', u'.');
    return L("Downloaded %1", stamp);
}

// The order matters: copyShareLink fills its combo box in this order and preselects by the index
// `defaultExpiry`. The values are seconds, and 7 × 86400 = 604800 is the longest life S3 grants a
// presigned link.
QList<Expiry> expiries() {
    return {{QStringLiteral("Expires in 1 hour"), 3600},
            {QStringLiteral("Expires in 1 day"), 86400},
            {QStringLiteral("Expires in 3 days"), 259200},
            {QStringLiteral("Expires in 7 days (the longest)"), 604800}};
}

// Two ways of refusing are used here. What the server can't do at all is left out, while what
// merely doesn't fit the selection stays visible but disabled. With nothing selected only New
// Folder, Upload and Refresh remain, without a leading separator.
QList<MenuEntry> menu(const QList<RemoteItem>& selection, const RemoteCapabilities& capabilities) {
    using A = MenuEntry::Action;
    QList<MenuEntry> entries;
    if (!selection.isEmpty()) {
        entries.append({A::open, QStringLiteral("Open"), true});
        entries.append({A::download, QStringLiteral("Download To…"), true});
        // Share links exist for a single file, so two files or one folder leave the entry greyed
        // out.
        if (capabilities.shareLinks)
            entries.append({A::shareLink, QStringLiteral("Copy Share Link…"),
                            selection.size() == 1 && !selection.first().isFolder});
        entries.append({A::separator, {}, true});
        // Rename is offered for exactly one row, because renameSelected works on the first
        // selected item only.
        entries.append({A::rename, QStringLiteral("Rename…"), selection.size() == 1});
        if (capabilities.serverSideCopy) entries.append({A::duplicate, QStringLiteral("Duplicate"), true});
        entries.append(
            {A::remove,
             selection.size() == 1
                 ? QStringLiteral("Delete…")
                 : LN("Delete %n Item…", "Delete %n Items…", selection.size()),
             true});
        entries.append({A::separator, {}, true});
    }
    entries.append({A::newFolder, QStringLiteral("New Folder…"), true});
    entries.append({A::upload, QStringLiteral("Upload…"), true});
    entries.append({A::refresh, QStringLiteral("Refresh"), true});
    return entries;
}

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers) {
    const bool command = modifiers & Qt::ControlModifier;
    // Keeps only the four real modifiers. Qt also sets a keypad flag for keys on the number pad,
    // and with it left in, Delete on the keypad would not compare equal to NoModifier below.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // The tests on `command` look at Control alone, so Control+Shift+Backspace deletes too. The
    // tests on `held` are exact: Alt+Up goes up, Alt+Shift+Up does nothing.
    if (command && key == Qt::Key_Backspace) return KeyAction::remove;
    // The keys Linux file managers use: Delete (Shift+Delete too, a server
    // having no Trash) and Alt+Up.
    if (key == Qt::Key_Delete && (held == Qt::NoModifier || held == Qt::ShiftModifier))
        return KeyAction::remove;
    if (command && key == Qt::Key_Up) return KeyAction::enclosingFolder;
    if (held == Qt::AltModifier && key == Qt::Key_Up) return KeyAction::enclosingFolder;
    if (command && key == Qt::Key_Down) return KeyAction::open;
    // Control is the only modifier that keeps Return or Enter from opening; with Shift or Alt held
    // they still open.
    if (!command && (key == Qt::Key_Return || key == Qt::Key_Enter)) return KeyAction::open;
    return KeyAction::none;
}

} // namespace ServerWindowCommands

// ---------------------------------------------------------------- commands

using namespace ServerWindowCommands;

namespace {

// The local file URL of a server item's name inside a local folder.
QUrl inside(const QUrl& folder, const QString& name, bool isFolder) {
    return FileUrl::fromPath(FileUrl::joinPath(FileUrl::path(folder), FileName::encode(name)), isFolder);
}

// Callers pass the rows shown, so a clash check made with this set compares with the last listing
// and sends no request to the server.
QSet<QString> names(const QList<RemoteItem>& items) {
    QSet<QString> result;
    for (const RemoteItem& item : items)
        result.insert(item.name());
    return result;
}

// The pointer form of dynamic_cast gives null for a foreign exception instead of throwing, and its
// what() text is then read as UTF-8.
QString errorText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->description();
    return QString::fromUtf8(error.what());
}

} // namespace

// Waits for the answer. Cancel returns none silently, an unusable name returns none with a beep,
// so callers just stop on none and need no message of their own.
std::optional<QString> RemoteBrowserWindowController::ask(const QString& message, const QString& informative,
                                                          const QString& value, const QString& button,
                                                          bool select) {
    PaneAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    auto* field = new QLineEdit(value);
    field->setObjectName(QStringLiteral("ServerWindowNameField"));
    field->setFixedSize(280, 24);
    // With `select` only the base name is marked, so typing over "photo.jpg" replaces "photo" and
    // keeps ".jpg". Without it the whole text is marked, which suits folders, whose dots don't
    // start an extension.
    if (select)
        field->setSelection(0, int(baseNameLength(value)));
    else
        field->selectAll();
    alert.accessoryView = field;
    alert.addButton(button);
    alert.addButton(QStringLiteral("Cancel"));
    alert.panel()->initialFirstResponder = field;
    // The field may be destroyed while the alert runs. The QPointer then turns null, and the
    // answer counts as a cancel instead of reading a dead widget.
    QPointer<QLineEdit> weakField(field);
    if (alert.run(this) != PaneAlert::firstButton || !weakField) return std::nullopt;
    const std::optional<QString> name = usableName(weakField->text());
    if (!name) beep();
    return name;
}

// Acts on the first selected item only. A folder is loaded in this window and remembered for Back;
// a file is downloaded to a private temporary folder and opened from there as an edit session.
void RemoteBrowserWindowController::openSelected() {
    const QList<RemoteItem> selection = selectedItems();
    if (selection.isEmpty()) return;
    const RemoteItem item = selection.first();
    if (item.isFolder) {
        load(item.path, true);
        return;
    }
    const QByteArray temp = SupportPaths::privateTempFolder();
    // The first 8 characters of a fresh UUID give each opening its own folder, so two files of the
    // same name from different server folders don't overwrite each other. An empty temp path is
    // passed on as an empty folder, which the worker reports.
    const QByteArray folder = temp.isEmpty()
                                  ? QByteArray()
                                  : temp + "/Kestrove Remote/" +
                                        QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLatin1();
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    const QUrl remote = RemoteLocation(m_server.id, item.path).url(false);
    run(label(Verb::open, item.name()), false,
        [fs, item, folder, remote](const RemoteProgress& report, const TransferContext& context) -> MainStep {
            // Checked inside the operation so that the failure takes the same way to the user as a
            // failed download. EACCES stands in when errno holds no error.
            if (folder.isEmpty() || !SupportPaths::makeFolders(folder))
                throw LocalFileError(errno ? errno : EACCES, folder, LocalFileError::Action::createFolder);
            const QUrl local = RemoteTree::downloadAs(
                *fs, item, inside(FileUrl::fromPath(folder, true), item.name(), false), report, context);
            // The copy is an edit session of its own: what is saved to it,
            // by rename or in place, goes back through this window's client.
            const std::optional<FileStatus> status = FileStatus::read(FileUrl::path(local), true);
            // The local file's modification time right after the download, handed to the edit
            // session together with the baseline. It stays unset when the file's status can't be
            // read.
            const std::optional<Date> seen = status ? std::optional<Date>(status->modified) : std::nullopt;
            std::optional<RemoteItem> baseline;
            try {
                // Asked again after the download, because the row in the window may be older than
                // what was just fetched. If the server doesn't answer, the row's own data serves
                // as baseline and the file still opens.
                baseline = fs->stat(item.path, context);
            } catch (const std::exception&) {
                baseline = item;
            }
            // Returned rather than called here: the work runs on a worker, and opening belongs on
            // the main thread.
            return [local, remote, baseline, seen, fs] {
                Desk::shared().open(RemoteEditing::shared().adopt(remote, local, baseline, seen, fs));
            };
        });
}

QUrl RemoteBrowserWindowController::freeLocalFolder(const QUrl& folder, const RemoteItem& item) {
    const QByteArray target = FileUrl::path(inside(folder, item.name(), false));
    struct ::stat st {};
    // A failed lookup is taken to mean that the name is free, and the chosen folder is used as it
    // is. Only an existing entry of that name leads to the dated subfolder.
    if (FileCalls::statAt(AT_FDCWD, target.constData(), &st) != 0) return folder;
    const QByteArray sub = FileUrl::joinPath(
        FileUrl::path(folder), FileName::encode(downloadedFolderName(QDateTime::currentDateTime())));
    // A failure shows when the download into it fails.
    SupportPaths::makeFolders(sub, 0777);
    return FileUrl::fromPath(sub, true);
}

void RemoteBrowserWindowController::downloadPicked() {
    const QList<RemoteItem> selection = selectedItems();
    if (selection.isEmpty()) {
        beep();
        return;
    }
    Desk::FileQuestion question;
    question.parent = this;
    question.title = L("Download Here");
    question.startFolder = FileName::encode(UserFolders::writableLocation(QStandardPaths::DownloadLocation));
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Download Here");
    const QList<QUrl> answer = Desk::shared().choose(question);
    const std::optional<QUrl> chosen = answer.isEmpty() ? std::nullopt : std::optional<QUrl>(answer.first());
    if (!chosen || chosen->isEmpty()) return;
    const QUrl folder = FileUrl::asDirectory(*chosen);
    // Marks the operation that reveals its result. Five selected items are five downloads, but
    // only the one with this path returns a step, so one file is revealed instead of five.
    const QString lastPath = selection.last().path;
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    for (const RemoteItem& item : selection) {
        // `reveal` is copied out of the window's settings here, on the main thread, so that the
        // lambda doesn't reach into the window from a worker.
        run(label(Verb::download, item.name()), false,
            [fs, item, folder, lastPath, reveal = m_opening.reveal](const RemoteProgress& report,
                                                                    const TransferContext& context) -> MainStep {
                // Looked up when this download's turn comes, not when it is queued, so files
                // written by the downloads before it are taken into account.
                const QUrl target = freeLocalFolder(folder, item);
                const QUrl local = RemoteTree::downloadAs(
                    *fs, item, inside(target, item.name(), item.isFolder), report, context);
                if (item.path != lastPath) return {};
                return [local, reveal] {
                    if (reveal)
                        reveal(local);
                    else
                        Reveal::reveal(local);
                };
            });
    }
}

void RemoteBrowserWindowController::uploadPicked() {
    const QString message = QStringLiteral("Upload to “") + DisplayName::visible(folderTitle()) + QStringLiteral("”");
    // The desktop's file dialog picks files or folders, not both: files.
    Desk::FileQuestion question;
    question.parent = this;
    question.title = message;
    question.pick = Desk::FileQuestion::Pick::files;
    question.acceptLabel = L("Upload");
    const QList<QUrl> urls = Desk::shared().choose(question);
    if (!urls.isEmpty()) upload(urls);
}

void RemoteBrowserWindowController::upload(const QList<QUrl>& urls, const std::optional<QString>& into) {
    // Fixed before anything is queued: going to another folder while uploads wait doesn't change
    // where they end up.
    const QString target = into.value_or(m_path);
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    for (const QUrl& url : urls) {
        // One operation for each URL, so each has its own label and progress. The `true` asks for
        // a new listing afterwards, as in the other commands that change the folder's contents.
        run(label(Verb::upload, FileUrl::lastComponent(url)), true,
            [fs, url, target](const RemoteProgress& report, const TransferContext& context) -> MainStep {
                RemoteTree::upload(*fs, url, target, report, context);
                return {};
            });
    }
}

void RemoteBrowserWindowController::newFolder() {
    // One set serves both the proposed name and the clash check after the dialog.
    const QSet<QString> taken = names(m_items);
    const std::optional<QString> name =
        ask(QStringLiteral("New Folder"), QStringLiteral("In “") + folderTitle() + QStringLiteral("”"),
            proposedFolderName(taken), QStringLiteral("Create"), false);
    if (!name) return;
    if (taken.contains(*name)) {
        alert(QStringLiteral("“") + *name + QStringLiteral("” already exists."),
              QStringLiteral("Choose another name."));
        return;
    }
    // At the root the join gives "//name", hence the outer normalize over the whole path.
    const QString path = RemotePath::normalize(RemotePath::normalize(m_path) + u'/' + *name);
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    run(label(Verb::newFolder, *name), true,
        [fs, path](const RemoteProgress&, const TransferContext& context) {
            fs->makeFolder(path, context);
            return MainStep{};
        });
}

void RemoteBrowserWindowController::renameSelected() {
    const QList<RemoteItem> selection = selectedItems();
    if (selection.isEmpty()) return;
    const RemoteItem item = selection.first();
    const std::optional<QString> name = ask(QStringLiteral("Rename “") + item.name() + QStringLiteral("”"),
                                            QString(), item.name(), QStringLiteral("Rename"), !item.isFolder);
    // An unchanged name has to leave before the clash check: the item's own name is in the listing
    // and would be reported as already existing.
    if (!name || *name == item.name()) return;
    if (names(m_items).contains(*name)) {
        alert(QStringLiteral("“") + *name + QStringLiteral("” already exists."),
              QStringLiteral("Choose another name."));
        return;
    }
    // Built from the item's own parent folder rather than from the path shown, so the item keeps
    // its place and changes only its name.
    const QString to = RemotePath::normalize(RemotePath::parent(item.path) + u'/' + *name);
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    run(label(Verb::rename, item.name()), true,
        [fs, item, to](const RemoteProgress&, const TransferContext& context) {
            fs->move(item.path, to, context);
            return MainStep{};
        });
}

void RemoteBrowserWindowController::duplicateSelected() {
    // The menu already leaves Duplicate out in this case, but the method is public and can be
    // called without the menu.
    if (!m_fs->capabilities().serverSideCopy) return;
    QSet<QString> taken = names(m_items);
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    for (const RemoteItem& item : selectedItems()) {
        const QString copyName = RemoteTree::copyName(item.name(), taken);
        // The copies are only queued here, so the listing doesn't know their names yet. Adding
        // each name at once keeps two copies of the same batch from getting the same one.
        taken.insert(copyName);
        const QString to = RemotePath::normalize(RemotePath::parent(item.path) + u'/' + copyName);
        run(label(Verb::duplicate, item.name()), true,
            [fs, item, to](const RemoteProgress&, const TransferContext& context) {
                fs->copy(item.path, to, context);
                return MainStep{};
            });
    }
}

void RemoteBrowserWindowController::deleteSelected() {
    const QList<RemoteItem> selection = selectedItems();
    if (selection.isEmpty()) return;
    // Lives on the heap because this method returns before the user answers; the callback deletes
    // it, whatever the answer.
    auto* question = new PaneAlert;
    question->alertStyle = PaneAlert::Style::critical;
    question->messageText = deleteMessage(selection, m_server.displayName());
    question->informativeText = deleteInformative(selection);
    question->addButton(QStringLiteral("Delete"))->setHasDestructiveAction(true);
    question->addButton(QStringLiteral("Cancel"));
    QPointer<RemoteBrowserWindowController> weak(this);
    // Captures the selection that the question named. Rows selected or listings loaded while the
    // sheet is up don't change what gets deleted. The window may be gone by the time of the
    // answer, hence the QPointer.
    question->beginSheetModal(this, [weak, question, selection](int answer) {
        delete question;
        if (answer != PaneAlert::firstButton || !weak) return;
        std::shared_ptr<RemoteFileSystem> fs = weak->m_fs;
        for (const RemoteItem& item : selection)
            weak->run(label(Verb::remove, item.name()), true,
                      [fs, item](const RemoteProgress&, const TransferContext& context) {
                          fs->deleteItem(item, context);
                          return MainStep{};
                      });
    });
}

namespace {

// The unfinished uploads found, with the question whether to remove them.
void offerRemoval(RemoteBrowserWindowController* window, const QList<S3XML::UnfinishedUpload>& uploads) {
    // Owned by its callback in both branches below, as the sheet outlives this call.
    auto* question = new PaneAlert;
    if (uploads.isEmpty()) {
        question->messageText = QStringLiteral("No unfinished uploads");
        question->informativeText = QStringLiteral("Every upload to this bucket was completed or removed.");
        question->addButton(QStringLiteral("OK"));
        question->beginSheetModal(window, [question](int) { delete question; });
        return;
    }
    int64_t total = 0;
    QStringList lines;
    for (const S3XML::UnfinishedUpload& upload : uploads) {
        total += upload.size;
        // The total counts every upload, but only the first ten are listed, which keeps the sheet
        // at a readable height.
        if (lines.size() < 10)
            lines.append(QStringLiteral("\u201C") + upload.key + QStringLiteral("\u201D, ") +
                         Format::byteCount(upload.size) + QStringLiteral(", begun ") +
                         Format::date(upload.initiated));
    }
    // The difference is worked out before the line is appended: 13 uploads give ten lines and "and
    // 3 more", exactly ten give no extra line.
    if (uploads.size() > lines.size())
        lines.append(QStringLiteral("and %1 more").arg(uploads.size() - lines.size()));
    question->messageText =
        (uploads.size() == 1 ? QStringLiteral("1 unfinished upload takes ")
                             : QStringLiteral("%1 unfinished uploads take ").arg(uploads.size())) +
        Format::byteCount(total);
    question->informativeText =
        lines.join(u'\n') +
        QStringLiteral(
            "\n\nTheir parts stay on the server until they are removed. Removing them can't be undone.");
    question->addButton(uploads.size() == 1 ? QStringLiteral("Remove It") : QStringLiteral("Remove Them"));
    question->addButton(QStringLiteral("Cancel"));
    QPointer<RemoteBrowserWindowController> weak(window);
    question->beginSheetModal(window, [weak, question, uploads](int answer) {
        delete question;
        if (answer != PaneAlert::firstButton || !weak) return;
        const std::shared_ptr<RemoteFileSystem> fs = weak->fs();
        // No reload is asked for, since S3 doesn't list unfinished uploads among a folder's files
        // and the rows stay as they are.
        weak->run(QStringLiteral("Removing unfinished uploads…"), false,
                  [weak, fs, uploads](const RemoteProgress&, const TransferContext& context) {
                      auto* s3 = dynamic_cast<S3Client*>(fs.get());
                      if (!s3) return RemoteBrowserWindowController::MainStep();
                      for (const S3XML::UnfinishedUpload& upload : uploads) {
                          // Lets Stop take effect between two removals. Uploads removed before
                          // that stay removed.
                          context.checkCancelled();
                          s3->removeUnfinishedUpload(upload, context);
                      }
                      // Looked for again, so that what stays (or nothing) is shown.
                      return RemoteBrowserWindowController::MainStep([weak] {
                          if (weak) weak->showUnfinishedUploads();
                      });
                  });
    });
}

} // namespace

// Works in two stages: the list is fetched on a worker, then the returned step puts the question
// on the main thread. Agreeing there queues the removal, whose step calls this method again, so
// the round ends with an empty list or a Cancel.
void RemoteBrowserWindowController::showUnfinishedUploads() {
    if (!dynamic_cast<S3Client*>(m_fs.get())) return;
    QPointer<RemoteBrowserWindowController> weak(this);
    const std::shared_ptr<RemoteFileSystem> fs = m_fs;
    run(QStringLiteral("Looking for unfinished uploads…"), false,
        [weak, fs](const RemoteProgress&, const TransferContext& context) {
            // The reference form of dynamic_cast would throw for another kind of client. The check
            // at the top was made on this same client, so it can't happen here.
            const QList<S3XML::UnfinishedUpload> uploads =
                dynamic_cast<S3Client&>(*fs).unfinishedUploads(context);
            return MainStep([weak, uploads] {
                if (weak) offerRemoval(weak, uploads);
            });
        });
}

// Takes the first item of the selection and refuses a folder or an empty selection with an alert.
// The link is made straight on the main thread in the sheet's callback, not through `run`, so its
// failure has to be caught and shown here.
void RemoteBrowserWindowController::copyShareLink() {
    auto* s3 = dynamic_cast<S3Client*>(m_fs.get());
    if (!s3) return;
    const QList<RemoteItem> selection = selectedItems();
    if (selection.isEmpty() || selection.first().isFolder) {
        alert(QStringLiteral("Choose a file to share."), QStringLiteral("Share links are for single files."));
        return;
    }
    const RemoteItem item = selection.first();
    auto* question = new PaneAlert;
    question->messageText = QStringLiteral("Share “") + item.name() + QStringLiteral("”");
    question->informativeText = QStringLiteral(
        "Anyone with the link can download the file until it expires. The link is signed with your "
        "keys; it stops working sooner if they're revoked.");
    auto* expiry = new QComboBox;
    expiry->setObjectName(QStringLiteral("ServerShareExpiry"));
    expiry->setFixedSize(200, 26);
    for (const Expiry& choice : expiries())
        expiry->addItem(choice.title, QVariant::fromValue<qint64>(choice.seconds));
    expiry->setCurrentIndex(defaultExpiry);
    question->accessoryView = expiry;
    question->addButton(QStringLiteral("Copy Link"));
    question->addButton(QStringLiteral("Cancel"));
    QPointer<RemoteBrowserWindowController> weak(this);
    QPointer<QComboBox> weakExpiry(expiry);
    question->beginSheetModal(this, [weak, question, weakExpiry, item](int answer) {
        // Read before the question is deleted, since the combo box is its accessory view and may
        // go with it. One day is used when there is no choice to read.
        const int64_t seconds =
            weakExpiry && weakExpiry->currentIndex() >= 0 ? weakExpiry->currentData().toLongLong() : 86400;
        delete question;
        if (answer != PaneAlert::firstButton || !weak) return;
        auto* client = dynamic_cast<S3Client*>(weak->m_fs.get());
        if (!client) return;
        // One moment serves both the signature and the text below, so the expiry told to the user
        // matches the link: made at 14:00 with 3600 seconds, it is said to work until 15:00.
        const Date now = Date::now();
        QUrl link;
        try {
            link = client->shareLink(item.path, seconds, now);
        } catch (const std::exception& error) {
            weak->alert(QStringLiteral("The link couldn't be made."), errorText(error));
            return;
        }
        QGuiApplication::clipboard()->clear();
        // The encoded form keeps the percent escapes. A prettified URL could decode some of them,
        // and the pasted link might then no longer match its signature.
        QGuiApplication::clipboard()->setText(QString::fromUtf8(link.toEncoded()));
        const QLocale locale;
        const QDateTime until = now.toDateTime().toLocalTime().addSecs(seconds);
        weak->setStatusText(QStringLiteral("Link to “") + DisplayName::visible(item.name()) +
                            QStringLiteral("” copied. It works until ") +
                            locale.toString(until.date(), QLocale::ShortFormat) + u' ' +
                            locale.toString(until.time(), QLocale::ShortFormat) + u'.');
    });
}

void RemoteBrowserWindowController::fillMenu(QMenu* menu) {
    using A = MenuEntry::Action;
    QPointer<RemoteBrowserWindowController> weak(this);
    // The selection is read here for titles and enabled states, and again by the chosen command.
    // The row given to setClickedRow must therefore stay the same until the action has been
    // triggered, or the command acts on other rows than the menu described.
    for (const MenuEntry& entry : ServerWindowCommands::menu(selectedItems(), m_fs->capabilities())) {
        if (entry.action == A::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        const A what = entry.action;
        // With the window as the context object, Qt drops the connection when the window is
        // destroyed, so the lambda can't run with a dead `this`.
        connect(action, &QAction::triggered, this, [this, what] {
            switch (what) {
            case A::open:
                openSelected();
                break;
            case A::download:
                downloadPicked();
                break;
            case A::shareLink:
                copyShareLink();
                break;
            case A::rename:
                renameSelected();
                break;
            case A::duplicate:
                duplicateSelected();
                break;
            case A::remove:
                deleteSelected();
                break;
            case A::newFolder:
                newFolder();
                break;
            case A::upload:
                uploadPicked();
                break;
            case A::refresh:
                refresh();
                break;
            case A::separator:
                break;
            }
        });
    }
}

// True means the key is used up, even when the command finds nothing to do, such as Return with no
// row selected.
bool RemoteBrowserWindowController::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    switch (keyAction(key, modifiers)) {
    case KeyAction::remove:
        deleteSelected();
        return true;
    case KeyAction::enclosingFolder:
        goUp();
        return true;
    case KeyAction::open:
        openSelected();
        return true;
    case KeyAction::none:
        return false;
    }
    return false;
}

// Rows dragged from this same table are refused; any other non-empty drag is accepted without
// looking at its URLs.
bool RemoteBrowserWindowController::acceptsDrop(const QList<QUrl>& urls, bool fromThisTable) const {
    return !fromThisTable && !urls.isEmpty();
}

// A drop on a folder's row goes into that folder. A drop on a file, on empty space (row -1) or
// past the last row goes into the folder shown.
QString RemoteBrowserWindowController::dropFolder(int row) const {
    if (row >= 0 && row < m_items.size() && m_items[row].isFolder) return m_items[row].path;
    return m_path;
}

void RemoteBrowserWindowController::writePromise(const std::optional<RemoteItem>& item,
                                                 const QUrl& destination,
                                                 std::function<void(const std::optional<QString>&)> done) {
    // Here `done` is called before this method returns, whereas in the normal case it comes later
    // from the event loop. Callers must cope with both.
    if (!item) {
        if (done) done(RemoteError::notFound(QStringLiteral("?")).description());
        return;
    }
    QPointer<RemoteBrowserWindowController> weak(this);
    std::shared_ptr<RemoteFileSystem> fs = m_fs;
    const RemoteItem what = *item;
    WorkPools::forUrl(destination)->start([weak, fs, what, destination, done] {
        std::optional<QString> failure;
        try {
            // A context of its own, unknown to the window, so Stop and cancelAll don't reach this
            // download. The empty reporter means it shows no progress either.
            TransferContext context;
            RemoteTree::downloadAs(*fs, what, destination, {}, context);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        // Posted to the application object, not the window, so `done` is still called when the
        // window was closed during the download. The window pointer is looked at only in this
        // step, on the main thread where windows are destroyed.
        QMetaObject::invokeMethod(
            qApp,
            [weak, what, failure, done] {
                // Comes before the alert, so that whoever waits for the file has the result
                // without waiting for the message.
                if (done) done(failure);
                if (failure && weak)
                    weak->alert(QStringLiteral("“") + what.name() +
                                    QStringLiteral("” couldn't be downloaded."),
                                *failure);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
