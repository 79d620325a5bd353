// The pane's commands that reshape a whole folder or look through it:
// organise, find duplicates, flatten, split into parts, sort into dated
// folders and find broken links.

#include "Browser/FolderViewController.h"
#include "Browser/PanePages.h"
#include "Design/Modal.h"
#include "FileCore/BrokenLinks.h"
#include "FileOps/Reorganize.h"
#include "FileOps/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

namespace kestrove {

namespace {

// Cap handed to BrokenLinks::find by findBrokenLinks.
constexpr int brokenLinkLimit = 2000;

// Built on the first call and kept. A command added here also needs its own branch in
// performReorganiseCommand; without one it is accepted as a reorganise command and then does
// nothing.
const QSet<QString>& reorganiseCommands() {
    static const QSet<QString> commands = {
        QStringLiteral("organizeFolder:"),      QStringLiteral("findDuplicates:"),
        QStringLiteral("flattenFolder:"),       QStringLiteral("splitFolder:"),
        QStringLiteral("sortIntoDateFolders:"), QStringLiteral("findBrokenLinks:"),
    };
    return commands;
}

QString nameOf(const QUrl& folder) {
    return FileName::displayText(FileUrl::lastComponent(folder));
}

// Runs one reshaping on a worker; its record (kept even when the pane has
// gone, so that Undo can reverse it) and its failures go to the operation
// centre on the main thread.
void reshape(const QUrl& target, std::function<OperationRecordPtr()> work) {
    // The reply reads the record's failures directly, so `work` must return a record even when
    // nothing could be moved. Nothing here refers to the pane, which may close while the worker
    // runs.
    WorkPools::run(WorkPools::forUrl(target), qApp, std::move(work), [](const OperationRecordPtr& record) {
        OperationCenter& center = OperationCenter::shared();
        center.record(record);
        center.report(record->failures(), QStringLiteral("move"));
    });
}

} // namespace

bool FolderViewController::isReorganiseCommand(const QString& command) {
    return reorganiseCommands().contains(command);
}

// Organise depends on the organiser service alone and is judged first. The other commands need a
// pane that is both not remote and showing a local file URL.
bool FolderViewController::validateReorganiseCommand(const QString& command, QAction*) {
    // The organise page arrives with its own part.
    if (command == u"organizeFolder:") return m_services.organizer != nullptr;
    return !m_session->isRemote() && m_session->url().isLocalFile();
}

// Organise is handled before the remote test, so a remote pane can still open its page, matching
// what validateReorganiseCommand allows. A command that fits no branch is ignored.
void FolderViewController::performReorganiseCommand(const QString& command) {
    if (command == u"organizeFolder:") {
        if (m_services.organizer) m_services.organizer->showOrganizer(this, reorganiseTarget());
        return;
    }
    if (m_session->isRemote()) return;
    if (command == u"findDuplicates:")
        findDuplicates();
    else if (command == u"flattenFolder:")
        flattenFolder();
    else if (command == u"splitFolder:")
        splitFolder();
    else if (command == u"sortIntoDateFolders:")
        sortIntoDateFolders(Commands::shared().argument().toInt());
    else if (command == u"findBrokenLinks:")
        findBrokenLinks();
}

// Exactly one selected folder becomes the target. With no selection, a single file or two selected
// folders, the target is the folder the pane shows, not the selection.
QUrl FolderViewController::reorganiseTarget() const {
    const QList<FileItem> items = selectedItems();
    if (items.size() == 1 && items.first().kind == FileItem::Kind::folder) return items.first().url();
    return m_session->url();
}

// Reads the part size typed into the split dialog. "100" and "+100" give 100. "-5" passes the
// digit check but is turned away by the range test, as is "0". An empty text, a lone sign, "1 000"
// and a number too large for 64 bits give none.
std::optional<int64_t> FolderViewController::partSize(const QString& text) {
    // Strict: an optional sign, then digits only; no spaces, nothing else.
    QStringView digits(text);
    // The sign is cut only from the view being checked; the conversion below still reads the whole
    // text, so a minus keeps its effect.
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) digits = digits.mid(1);
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value <= 0) return std::nullopt;
    return int64_t(value);
}

void FolderViewController::findDuplicates() {
    if (m_session->isRemote()) return;
    PanePages::shared().findDuplicates(reorganiseTarget(), *this);
}

void FolderViewController::flattenFolder() {
    if (m_session->isRemote()) return;
    // Read once, before the question is asked. The worker gets this copy, so a selection that
    // changes later can't redirect the work to a folder the user didn't confirm.
    const QUrl target = reorganiseTarget();
    if (!confirm(
            L("Flatten \u201C%1\u201D?").arg(nameOf(target)),
            L("Every file in its subfolders moves up into it; emptied folders go to the Trash. Undo puts "
              "it all back.")))
        return;
    reshape(target, [target] { return Reorganize::flatten(target, TrashCan::system()); });
}

void FolderViewController::splitFolder() {
    if (m_session->isRemote()) return;
    const QUrl target = reorganiseTarget();
    PaneAlert alert;
    alert.messageText = L("Split \u201C%1\u201D into parts").arg(nameOf(target));
    alert.informativeText = L("How many items in each part?");
    auto* field = new QLineEdit(QStringLiteral("100"));
    field->setObjectName(QStringLiteral("partSizeField"));
    field->setFixedSize(100, 24);
    alert.accessoryView = field;
    alert.addButton(L("Split"));
    alert.addButton(L("Cancel"));
    // Any button but the first, Split, leaves the folder as it is.
    if (alert.run(window()) != PaneAlert::firstButton) return;
    // The field is read only while the alert still holds it; otherwise the text counts as empty,
    // and partSize gives no size.
    const std::optional<int64_t> size = partSize(alert.accessoryView ? field->text() : QString());
    // A size that can't be used ends the command quietly, with nothing moved.
    if (!size) return;
    reshape(target, [target, size = *size] { return Reorganize::split(target, size); });
}

void FolderViewController::sortIntoDateFolders(int tag) {
    if (m_session->isRemote()) return;
    const QUrl target = reorganiseTarget();
    // The tag is an index into the patterns, held to the valid range: with three patterns, tag 7
    // would pick index 2 and tag -1 index 0. A command argument that is no number arrives as 0 and
    // picks the first pattern.
    const Reorganize::DatePattern pattern =
        Reorganize::allDatePatterns[size_t(std::clamp(tag, 0, int(Reorganize::allDatePatterns.size()) - 1))];
    if (!confirm(L("Sort the files in \u201C%1\u201D into dated folders?").arg(nameOf(target)),
                 L("Photos use the date they were taken; other files the date they were last changed. Undo "
                   "puts them back.")))
        return;
    reshape(target, [target, pattern] { return Reorganize::sortByDate(target, pattern); });
}

// Looks through the folder the pane shows, whatever is selected. The cancel test passed to the
// search always answers false, so the search goes on to its end or its limit even if the pane
// closes.
void FolderViewController::findBrokenLinks() {
    if (m_session->isRemote()) return;
    const QUrl folder = m_session->url();
    QPointer<FolderViewController> weak(this);
    WorkPools::forUrl(folder)->start([folder, weak] {
        QList<BrokenLinks::Link> links = BrokenLinks::find(folder, brokenLinkLimit, [] { return false; });
        // Back to the main thread, where the pages are shown and the pane pointer is read. When
        // the pane has gone meanwhile, showBrokenLinks gets a null pane.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [folder, weak, links = std::move(links)] { PanePages::shared().showBrokenLinks(links, folder, weak.data()); },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
