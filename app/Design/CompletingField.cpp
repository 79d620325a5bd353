/*
 * Turns typed folder text into file URLs and completes it on Tab. A Tab press copies the text and
 * base, lists the folder on a worker pool through listFolder(), and lets complete() work out the
 * new text there. The answer returns to the field, which takes it only if nothing has changed
 * since. resolve() serves both the choice of pool and the completion, so the two agree on the
 * folder.
 */
#include "Design/CompletingField.h"

#include "FileCore/DirectoryLister.h"
#include "Support/IgnoredError.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

namespace kestrove {

namespace {

QString homeText() {
    return FileName::decode(SupportPaths::home());
}

// Only "~" alone or before a slash is expanded, so "~name" stays an ordinary relative name. mid(1)
// keeps the slash that joins the home folder to the rest.
QString expandTilde(const QString& text) {
    if (text == u"~") return homeText();
    if (text.startsWith(QStringLiteral("~/"))) return homeText() + text.mid(1);
    return text;
}

} // namespace

CompletingField::CompletingField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("GoToFolderField"));
}

QUrl CompletingField::resolve(const QString& text, const std::optional<QUrl>& base) {
    // The tilde goes first, so that "~/Documents" counts as absolute and never gets joined to the
    // base.
    const QByteArray expanded = FileName::encode(expandTilde(text));
    if (expanded.startsWith('/')) return FileUrl::fromPath(FileUrl::standardizedPath(expanded));
    const QByteArray folder = base ? FileUrl::path(*base) : SupportPaths::home();
    return FileUrl::fromPath(FileUrl::standardizedPath(FileUrl::joinPath(folder, expanded)));
}

QList<CompletingField::Entry> CompletingField::listFolder(const QUrl& folder) {
    QList<Entry> entries;
    try {
        for (const FileItem& item : DirectoryLister::list(FileUrl::asDirectory(folder))) {
            bool isFolder = item.kind == FileItem::Kind::folder;
            if (item.kind == FileItem::Kind::symlink) {
                // A link to a folder completes like the folder.
                const auto target = FileItem::make(FileUrl::fromPath(item.path() + "/.", true));
                // The trailing "/." makes the path lookup follow the link, so the item made
                // describes its target. A link whose target can't be read counts as no folder.
                isFolder = target && target->kind == FileItem::Kind::folder;
            }
            entries.append({item.name, isFolder});
        }
    } catch (const Error&) {
        // A folder that can't be listed offers nothing.
        noteIgnoredError("A folder to complete a typed path couldn't be listed", true);
    }
    return entries;
}

// Completes as far as the matching folders agree. With Documents and Downloads, "~/do" becomes
// "~/Do", taking the case of the names on disk; "~/doc" leaves one match and becomes
// "~/Documents/".
std::optional<QString> CompletingField::complete(const QString& typed, const std::optional<QUrl>& base,
                                                 const Lister& list) {
    const QUrl resolved = resolve(typed, base);
    QUrl folder;
    QString prefix;
    // After a final slash the prefix stays empty, so the folder's own visible subfolders are
    // offered.
    if (typed.endsWith(u'/')) {
        folder = resolved;
    } else {
        folder = FileUrl::parent(resolved);
        prefix = FileName::decode(FileUrl::lastPathComponent(FileUrl::path(resolved)));
    }
    QStringList survivors;
    const QString lowerPrefix = prefix.toLower();
    for (const Entry& entry : list(folder)) {
        // Visible names are matched without regard to case, hidden ones exactly as typed. An empty
        // prefix matches every name that doesn't start with a dot.
        const bool matches = (entry.name.toLower().startsWith(lowerPrefix) && !entry.name.startsWith(u'.')) ||
                             (prefix.startsWith(u'.') && entry.name.startsWith(prefix));
        if (matches && entry.isFolder) survivors.append(entry.name);
    }
    if (survivors.isEmpty()) return std::nullopt;
    std::sort(survivors.begin(), survivors.end()); // code-point order
    QString completion = survivors.first();
    // Shortens the first name until each survivor starts with it, ignoring case. The loop must
    // end, because every string starts with the empty one.
    for (const QString& other : survivors)
        while (!other.toLower().startsWith(completion.toLower()))
            completion.chop(1);
    QString text = typed.endsWith(u'/') ? typed : typed.left(typed.size() - prefix.size());
    text += completion;
    // The slash marks a unique match, and the next Tab then lists inside that folder.
    if (survivors.size() == 1) text += u'/';
    return text;
}

// Tab is caught here because QWidget::event() would use it to move the focus before
// keyPressEvent() saw it. Tab with a modifier still goes that way.
bool CompletingField::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            // The folder is listed off the main thread; the completion lands
            // only while the text is still what was completed.
            const QString typed = this->text();
            const std::optional<QUrl> from = base;
            const quint64 request = ++m_completion;
            WorkPools::run(
                WorkPools::forUrl(resolve(typed, from)), this,
                [typed, from] { return complete(typed, from, listFolder); },
                [this, typed, request](const std::optional<QString>& text) {
                    // The number drops the answer to an earlier Tab when the same text was
                    // completed twice; the text comparison drops one overtaken by typing.
                    if (request != m_completion || this->text() != typed) return;
                    if (!text) return QApplication::beep();
                    setText(*text);
                    setCursorPosition(int(text->size()));
                });
            return true;
        }
    }
    return QLineEdit::event(event);
}

} // namespace kestrove
