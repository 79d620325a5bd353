/*
 * Carries out three menu commands: typing a plain command, fixing photo dates and copying the text
 * out of pictures. `perform` finds the active pane and hands it to the method for the command, and
 * `validate` decides beforehand whether the command applies. Copying text is the one with a longer
 * path: the files are read on a worker, their texts joined there, and the result is queued back to
 * the main thread, which fills the clipboard and reports in the pane's header.
 */
#include "Tools/Small/ToolActions.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Rules/PlainCommands.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Tools/EditInfo/PhotoDatesWindow.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

namespace kestrove {

namespace {

// The pane may be null or have no header; the message is then dropped.
void showInHeader(FolderViewController* pane, const QString& text) {
    if (pane && pane->header()) pane->header()->showMessage(text);
}

} // namespace

// The object is never deleted, which lets the tasks in `copyTextFromImages` capture `this` without
// a guard.
ToolActions& ToolActions::shared() {
    static ToolActions* actions = new ToolActions; // lives as long as the program
    return *actions;
}

ToolActions::ToolActions() : reader([](const QUrl& url) { return PictureReader::text(url); }) {}

bool ToolActions::respondsTo(const QString& command) const {
    return command == u"runPlainCommand:" || command == u"fixPhotoDates:" ||
           command == u"copyTextFromImages:";
}

bool ToolActions::validate(const QString& command, QAction*) {
    if (command == u"runPlainCommand:") return true;
    FolderViewController* pane = BrowserWindowController::activeFolder();
    // Text is read only from selected pictures and PDFs (known by their names).
    if (command == u"copyTextFromImages:") return !readableFiles(pane).isEmpty();
    // What is left is the photo command, which needs a pane but no selection, as `photoToolFolder`
    // falls back to the pane's own folder.
    return pane != nullptr;
}

void ToolActions::perform(const QString& command) {
    if (command == u"runPlainCommand:")
        runPlainCommand();
    else if (command == u"fixPhotoDates:")
        fixPhotoDates(BrowserWindowController::activeFolder());
    else if (command == u"copyTextFromImages:")
        copyTextFromImages(BrowserWindowController::activeFolder());
}

void ToolActions::beep() {
    ++m_beeps;
    QApplication::beep();
}

void ToolActions::runPlainCommand() {
    PaneAlert alert;
    alert.messageText = L("Tell Kestrove what to do");
    alert.informativeText = L("For example: “move pdfs older than a year into Archive”, “trash dmg files in "
                              "downloads”, “tag invoices "
                              "from 2024 as Taxes”, “put screenshots on the desktop into folders by month”. "
                              "You'll see the files first.");
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("PlainCommandField"));
    field->setFixedSize(380, 24);
    field->setPlaceholderText(L("move pdfs older than a year into Archive"));
    alert.accessoryView = field;
    alert.addButton(L("Preview"));
    alert.addButton(L("Cancel"));
    alert.layout();
    field->setFocus();
    // Cancel, or closing the alert without the first button, ends here with nothing parsed.
    if (alert.run(QApplication::activeWindow()) != PaneAlert::firstButton) return;
    // The present time goes in with the words, for ages such as “older than a year”. A text that
    // can't be parsed gets an alert with hints; a parsed one goes on to the preview.
    const std::optional<PlainCommand> command = PlainCommand::parse(field->text(), Date::now());
    if (!command) {
        OperationCenter::shared().alert(
            L("Kestrove didn't understand that."),
            L("Start with what to do — move, copy, trash, tag, zip, or put … into "
              "folders by month — then which files, and for move or copy, “into” a "
              "folder."));
        return;
    }
    PlainCommands::preview(*command);
}

QUrl ToolActions::photoToolFolder(FolderViewController* pane) {
    if (!pane) return {};
    const QList<FileItem> selected = pane->selectedItems();
    // Exactly one selected item, and that a folder, is taken as the target. Two folders, or a
    // single file, lead to the pane's folder instead.
    if (selected.size() == 1 && selected.first().kind == FileItem::Kind::folder)
        return selected.first().url();
    return pane->session().url();
}

void ToolActions::fixPhotoDates(FolderViewController* pane) {
    if (!pane) {
        beep();
        return;
    }
    PhotoDatesWindow::show(photoToolFolder(pane));
}

// One piece is returned bare, without a heading. Several get one each: ("a.png", "Hi") and
// ("b.png", "Yo") give "— a.png —", "Hi", an empty line, "— b.png —", "Yo". The text is added
// after `arg` has run, so a "%1" inside it stays untouched.
QString ToolActions::joinedText(const QList<QPair<QString, QString>>& pieces) {
    if (pieces.size() == 1) return pieces.first().second;
    QStringList parts;
    for (const auto& [name, text] : pieces)
        parts.append(QStringLiteral("— %1 —\n").arg(name) + text);
    return parts.join(QStringLiteral("\n\n"));
}

// Runs of white space count as one gap and empty parts are skipped, so "  one two " gives 2 and an
// empty text 0.
int ToolActions::wordCount(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return int(text.split(spaces, Qt::SkipEmptyParts).size());
}

// Gives an empty list for no pane and for a remote one. `validate` and `copyTextFromImages` both
// ask here, so the menu item and the command agree on what can be read.
QList<QUrl> ToolActions::readableFiles(FolderViewController* pane) {
    QList<QUrl> files;
    if (pane && !pane->session().isRemote()) {
        for (const FileItem& item : pane->selectedItems())
            if (item.kind != FileItem::Kind::folder && PictureReader::canRead(item.url()))
                files.append(item.url());
    }
    return files;
}

void ToolActions::copyTextFromImages(FolderViewController* pane) {
    const QList<QUrl> files = readableFiles(pane);
    if (files.isEmpty()) {
        beep();
        return;
    }
    showInHeader(pane,
                 files.size() == 1
                     ? QStringLiteral("Reading the text in “%1”…").arg(FileUrl::lastComponent(files.first()))
                     : QStringLiteral("Reading the text in %1 files…").arg(files.size()));
    // Raised here and lowered in the queued answer, both on the main thread, so the plain counter
    // needs no lock. Each path through the answer must pass the decrement, which is why it comes
    // first there.
    ++m_reads;
    // The pane can be closed while the worker reads. Then just the header message is left out; the
    // clipboard is still filled.
    QPointer<FolderViewController> weak(pane);
    // The reader is copied into the task, so replacing the member during a reading doesn't affect
    // it.
    WorkPools::forUrls(files)->start([this, files, weak, read = reader] {
        QList<QPair<QString, QString>> pieces;
        // Kept apart from the joined text, because with several files that text holds headings
        // even when no file gave a word.
        bool any = false;
        for (const QUrl& url : files) {
            const QString text = read ? read(url).trimmed() : QString();
            if (!text.isEmpty()) any = true;
            pieces.append({FileUrl::lastComponent(url), text});
        }
        const QString joined = joinedText(pieces);
        const bool several = files.size() > 1;
        // The clipboard, the header and the counters belong to the main thread, so the worker
        // hands over the finished text.
        QMetaObject::invokeMethod(
            qApp,
            [this, weak, any, joined, several] {
                --m_reads;
                if (!any) {
                    if (weak)
                        showInHeader(weak, several ? L("No text found in them") : L("No text found in it"));
                    beep();
                    return;
                }
                QApplication::clipboard()->clear();
                QApplication::clipboard()->setText(joined);
                const int words = wordCount(joined);
                if (weak) showInHeader(weak, LN("Copied %n word of text", "Copied %n words of text", words));
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
