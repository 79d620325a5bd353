// The pane's commands that reshape a whole folder or look through it:
// organise, find duplicates, flatten, split into parts, sort into dated
// folders and find broken links.

#include "Browser/PaneCommands/PaneReorganiseCommands.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PanePages.h"
#include "Design/Modal.h"
#include "FileCore/BrokenLinks.h"
#include "FileOps/Organize/Reorganize.h"
#include "FileOps/Trash/TrashCan.h"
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

constexpr int brokenLinkLimit = 2000;

// Built on the first call and shared afterwards. Each name must match its branch in perform()
// exactly, colon included: one listed only here would be claimed by handles() and then do nothing.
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
    // The pool is picked from the target's own URL. The callback is tied to the application
    // object, so it still arrives after a pane closes. It reads the record at once, so the work
    // must not return null.
    WorkPools::run(WorkPools::forUrl(target), qApp, std::move(work), [](const OperationRecordPtr& record) {
        OperationCenter& center = OperationCenter::shared();
        center.record(record);
        center.report(record->failures(), QStringLiteral("move"));
    });
}

} // namespace

bool PaneReorganiseCommands::handles(const QString& command) const {
    return reorganiseCommands().contains(command);
}

bool PaneReorganiseCommands::validate(const QString& command, QAction*) {
    // The organise page arrives with its own part.
    if (command == u"organizeFolder:") return m_organizer != nullptr;
    return !m_pane.session().isRemote() && m_pane.session().url().isLocalFile();
}

// perform() reads this map back. forShownFolder(2) gives shownFolder true and pattern 2; without a
// pattern the key is left out and perform() reads 0.
QVariant PaneReorganiseCommands::forShownFolder(std::optional<int> pattern) {
    QVariantMap argument{{QStringLiteral("shownFolder"), true}};
    if (pattern) argument.insert(QStringLiteral("pattern"), *pattern);
    return argument;
}

void PaneReorganiseCommands::perform(const QString& command) {
    const QVariant argument = Commands::shared().argument();
    const QVariantMap map = argument.toMap();
    // The argument is either a map from forShownFolder() or a bare number. A bare 1 makes an empty
    // map, so it is read as the pattern itself; no argument at all gives 0.
    const int pattern = map.isEmpty() ? argument.toInt() : map.value(QStringLiteral("pattern")).toInt();
    // For this command only: the next one may come from elsewhere.
    m_shownFolder = map.value(QStringLiteral("shownFolder")).toBool();
    // Clears the flag on every way out, early returns included. Were it left set, a later direct
    // call of flattenFolder() would pass over the selected folder and act on the one shown.
    const struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_shownFolder};
    if (command == u"organizeFolder:") {
        if (m_organizer) m_organizer->showOrganizer(&m_pane, target());
        return;
    }
    if (m_pane.session().isRemote()) return;
    if (command == u"findDuplicates:")
        findDuplicates();
    else if (command == u"flattenFolder:")
        flattenFolder();
    else if (command == u"splitFolder:")
        splitFolder();
    else if (command == u"sortIntoDateFolders:")
        sortIntoDateFolders(pattern);
    else if (command == u"findBrokenLinks:")
        findBrokenLinks();
}

// Only a selection of exactly one item that is a folder replaces the pane's own: two selected
// folders, or a single file, give the folder shown.
QUrl PaneReorganiseCommands::target() const {
    if (m_shownFolder) return m_pane.session().url();
    const QList<FileItem> items = m_pane.selectedItems();
    if (items.size() == 1 && items.first().kind == FileItem::Kind::folder) return items.first().url();
    return m_pane.session().url();
}

std::optional<int64_t> PaneReorganiseCommands::partSize(const QString& text) {
    // Strict: an optional sign, then digits only; no spaces, nothing else.
    QStringView digits(text);
    // Drops one sign for the scan only; toLongLong() below still gets the whole text. "+25" gives
    // 25, while "+-5" fails on its second sign.
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) digits = digits.mid(1);
    // toLongLong() would accept surrounding spaces, so the characters are checked first: " 25"
    // ends here.
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // "-5" passes the digit scan and is refused here, as is 0; a number too large for 64 bits
    // clears ok.
    if (!ok || value <= 0) return std::nullopt;
    return int64_t(value);
}

void PaneReorganiseCommands::findDuplicates() {
    if (m_pane.session().isRemote()) return;
    PanePages::shared().findDuplicates(target(), m_pane);
}

bool PaneReorganiseCommands::confirm(const QString& message, const QString& informative) {
    PaneAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.addButton(L("Continue"));
    alert.addButton(L("Cancel"));
    return alert.run(m_pane.window()) == PaneAlert::firstButton;
}

void PaneReorganiseCommands::flattenFolder() {
    if (m_pane.session().isRemote()) return;
    // Taken before the question is shown and copied into the work, so a selection that changes
    // meanwhile can't change which folder is flattened.
    const QUrl folder = target();
    if (!confirm(
            L("Flatten \u201C%1\u201D?").arg(nameOf(folder)),
            L("Every file in its subfolders moves up into it; emptied folders go to the Trash. Undo puts "
              "it all back.")))
        return;
    reshape(folder, [folder] { return Reorganize::flatten(folder, TrashCan::system()); });
}

void PaneReorganiseCommands::splitFolder() {
    if (m_pane.session().isRemote()) return;
    const QUrl folder = target();
    PaneAlert alert;
    alert.messageText = L("Split \u201C%1\u201D into parts").arg(nameOf(folder));
    alert.informativeText = L("How many items in each part?");
    auto* field = new QLineEdit(QStringLiteral("100"));
    field->setObjectName(QStringLiteral("partSizeField"));
    field->setFixedSize(100, 24);
    alert.accessoryView = field;
    alert.addButton(L("Split"));
    alert.addButton(L("Cancel"));
    if (alert.run(m_pane.window()) != PaneAlert::firstButton) return;
    // The field is read only while the accessory view is still set; otherwise the empty text gives
    // no size and nothing is split.
    const std::optional<int64_t> size = partSize(alert.accessoryView ? field->text() : QString());
    if (!size) return;
    reshape(folder, [folder, size = *size] { return Reorganize::split(folder, size); });
}

void PaneReorganiseCommands::sortIntoDateFolders(int tag) {
    if (m_pane.session().isRemote()) return;
    const QUrl folder = target();
    // Clamped as an int before the cast: a tag of -1 becomes 0 instead of a huge index, and with
    // three patterns a tag of 7 becomes 2.
    const Reorganize::DatePattern pattern =
        Reorganize::allDatePatterns[size_t(std::clamp(tag, 0, int(Reorganize::allDatePatterns.size()) - 1))];
    if (!confirm(L("Sort the files in \u201C%1\u201D into dated folders?").arg(nameOf(folder)),
                 L("Photos use the date they were taken; other files the date they were last changed. Undo "
                   "puts them back.")))
        return;
    reshape(folder, [folder, pattern] { return Reorganize::sortByDate(folder, pattern); });
}

void PaneReorganiseCommands::findBrokenLinks() {
    if (m_pane.session().isRemote()) return;
    const QUrl folder = m_pane.session().url();
    // The search can outlast the pane. The worker only carries this pointer; it is read on the
    // main thread, where it gives null once the pane has gone.
    QPointer<FolderViewController> weak(&m_pane);
    WorkPools::forUrl(folder)->start([folder, weak] {
        QList<BrokenLinks::Link> links = BrokenLinks::find(folder, brokenLinkLimit, [] { return false; });
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [folder, weak, links = std::move(links)] {
                PanePages::shared().showBrokenLinks(links, folder, weak.data());
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
