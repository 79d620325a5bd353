// The pane's commands that read what a document says (a summary, a name
// suggestion) and the size alert of a folder.

#include "Browser/PaneCommands/PaneIntelligenceCommands.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PanePages.h"
#include "Design/Modal.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "Operations/OperationCenter.h"
#include "Support/PdfText.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

namespace {

// Runs `work` on the pool of the volume holding `url` and `then` with its
// result on the main thread.
template <typename T> void onWorker(const QUrl& url, std::function<T()> work, std::function<void(T)> then) {
    // The application is the context here, not a pane, so the result is delivered even after the
    // pane that asked has gone. A callback that uses a pane must check for itself that it still
    // exists.
    WorkPools::run(WorkPools::forUrl(url), qApp, std::move(work), std::move(then));
}

} // namespace

// Joins the extension just as pathExtension returns it: "Invoice" offered for scan.pdf becomes
// "Invoice.pdf", while an item without an extension gets the bare suggestion.
QString PaneIntelligenceCommands::proposedName(const QString& suggestion, const FileItem& item) {
    const QString extension = item.pathExtension();
    return extension.isEmpty() ? suggestion : suggestion + u'.' + extension;
}

bool PaneIntelligenceCommands::handles(const QString& command) const {
    return command == u"summarise:" || command == u"suggestName:" || command == u"sizeAlert:";
}

bool PaneIntelligenceCommands::validate(const QString& command, QAction*) {
    // Documents on a server are not read here, and its folders are not measured.
    if (m_pane.session().isRemote()) return false;
    // Needs no selection, unlike the two document commands, because askForSizeAlert falls back to
    // the pane's folder.
    if (command == u"sizeAlert:") return m_pane.session().url().isLocalFile();
    return !m_pane.selection().isEmpty();
}

void PaneIntelligenceCommands::perform(const QString& command) {
    if (m_pane.session().isRemote()) return;
    if (command == u"summarise:")
        summariseSelection();
    else if (command == u"suggestName:")
        suggestNameForSelection();
    else if (command == u"sizeAlert:")
        askForSizeAlert();
}

void PaneIntelligenceCommands::summariseSelection() {
    const QList<QUrl> chosen = m_pane.selection();
    // Only the first selected item is read, however many are chosen, and it must be a local file.
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return;
    const QUrl url = chosen.first();
    PdfText::install();
    // The panel is filled whenever the summary comes, even when the pane has gone.
    std::function<void(const QString&)> fill = PanePages::shared().showSummary(url);
    // The panel is already open at this point; `fill` is handed over as the callback, and the
    // worker holds just a copy of the URL.
    onWorker<QString>(url, [url] { return OnDeviceModel::summarise(url); }, std::move(fill));
}

void PaneIntelligenceCommands::suggestNameForSelection() {
    const QList<FileItem> items = m_pane.selectedItems();
    if (items.isEmpty() || !items.first().url().isLocalFile()) return;
    // The item is copied, so the later rename applies to the file the suggestion was made for,
    // even if the selection has changed meanwhile.
    const FileItem item = items.first();
    const QUrl url = item.url();
    const Date created = item.created;
    PdfText::install();
    QPointer<FolderViewController> weak(&m_pane);
    onWorker<std::optional<QString>>(
        url, [url, created] { return OnDeviceModel::suggestName(url, created); },
        [this, weak, item](const std::optional<QString>& suggestion) {
            // Stands before any use of `this`, since these commands work on the pane and the
            // callback can arrive after it has gone.
            if (!weak) return;
            offerName(item, suggestion);
        });
}

void PaneIntelligenceCommands::offerName(const FileItem& item, const std::optional<QString>& suggestion) {
    const QString name = FileName::displayText(item.name);
    // No suggestion ends in a message instead of a rename panel with an empty field.
    if (!suggestion) {
        OperationCenter::shared().alert(L("No suggestion"),
                                        L("Kestrove couldn't find text in “%1” to name it from.", name));
        return;
    }
    PaneAlert alert;
    alert.messageText = L("Rename “%1”?", name);
    alert.informativeText = L("Suggested from what the file says. Edit it if you like.");
    auto* field = new QLineEdit(proposedName(*suggestion, item));
    field->setObjectName(QStringLiteral("SuggestedName"));
    field->setFixedSize(320, 24);
    alert.accessoryView = field;
    alert.addButton(QStringLiteral("Rename"));
    alert.addButton(QStringLiteral("Cancel"));
    // Puts the keyboard focus in the name field, so the suggestion can be edited at once.
    alert.panel()->initialFirstResponder = field;
    // The pane can go away while the panel is open, so it is checked again before being used for
    // the rename. Any answer but the first button, Rename, leaves the file alone.
    QPointer<FolderViewController> self(&m_pane);
    if (alert.run(m_pane.window()) != PaneAlert::firstButton || !self || !field) return;
    // Takes the text as it stands in the field, edits included, extension and all.
    m_pane.rename(item, field->text());
}

// The first selected folder wins; selected files are passed over. With only report.pdf selected,
// the alert is for the session's local folder.
void PaneIntelligenceCommands::askForSizeAlert() {
    std::optional<QUrl> folder;
    for (const FileItem& selected : m_pane.selectedItems())
        if (selected.kind == FileItem::Kind::folder) {
            folder = selected.url();
            break;
        }
    if (!folder) folder = m_pane.session().localURL();
    // Covers both sources of the folder, so the page is asked only about a valid local one.
    if (!folder->isValid() || !folder->isLocalFile()) return;
    PanePages::shared().askForSizeAlert(*folder, m_pane.window());
}

} // namespace kestrove
