/*
 * Ties a pane's header buttons, its folder notes strip and the pinning of its selection to the
 * state of the pane's session. The pane reports navigation through folderChanged() and other
 * session changes through projectChanged(); both work out afresh what applies to the folder shown.
 * Menu commands are answered by validate() from the same state. Pinning takes a detour: pinToTop()
 * posts the folders concerned, and the observer made in the constructor hands them to
 * receivePins(), which refreshes the pane.
 */
#include "Browser/Pane/PaneExtras.h"

#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "FileCore/FolderPins.h"
#include "Support/DisplayName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QSet>

namespace kestrove {

namespace {
QString paneExtrasText(const char* text) {
    return QCoreApplication::translate("PaneExtras", text);
}
// handles() and validate() compare these strings exactly, so the trailing colon is part of the
// name.
const QString pinCommand = QStringLiteral("pinToTop:");
const QString notesCommand = QStringLiteral("toggleFolderNotes:");
const QString projectCommand = QStringLiteral("showProjectPage:");
const QString saveSearchCommand = QStringLiteral("saveLiveSearch:");
} // namespace

PaneExtras::PaneExtras(FolderViewController* pane) : QObject(pane), m_pane(pane) {
    m_notes = new FolderNotesStrip(pane);
    m_notesButton =
        HeaderView::iconButton(QStringLiteral("note.text"), paneExtrasText("Notes for this folder"));
    m_projectButton = HeaderView::iconButton(QStringLiteral("hammer"), paneExtrasText("Project"));
    m_saveSearchButton =
        HeaderView::iconButton(QStringLiteral("plus.magnifyingglass"), paneExtrasText("Save as Live Search"));
    m_saveSearchButton->setToolTip(
        paneExtrasText("Save as Live Search: keep these results in the sidebar, kept up to date"));
    for (HoverButton* b : {m_notesButton, m_projectButton, m_saveSearchButton})
        b->hide();
    connect(m_notesButton, &QAbstractButton::clicked, this, [this] { m_notes->toggle(); });
    connect(m_projectButton, &QAbstractButton::clicked, this, [this] {
        if (m_pane) m_pane->perform(projectCommand);
    });
    connect(m_saveSearchButton, &QAbstractButton::clicked, this, [this] {
        if (m_pane) m_pane->perform(saveSearchCommand);
    });
    // The strip is made with the pane, not with this object, so the callback checks that this
    // object still exists before using it.
    m_notes->onChange = [self = QPointer<PaneExtras>(this)] {
        if (self) self->updateNotesButton();
    };
    m_observer = NotificationCenter::shared().addObserver(
        pinsChanged,
        [self = QPointer<PaneExtras>(this)](const Notification& n) {
            if (!self) return;
            const QVariant folders = n.userInfo.value(QStringLiteral("folders"));
            // A post without a list of URLs is dropped here; taken as an empty list it would still
            // make receivePins() tell the view to re-order.
            if (!folders.canConvert<QList<QUrl>>()) return;
            self->receivePins(folders.value<QList<QUrl>>());
        },
        this);
}

PaneExtras::~PaneExtras() = default;

void PaneExtras::install(HeaderView* header) {
    if (!header || !header->extras()) return;
    for (HoverButton* b : {m_saveSearchButton, m_projectButton, m_notesButton}) {
        // A widget hidden explicitly stays hidden when a layout takes it in, so no button appears
        // before folderChanged() or showProject() decides on it.
        b->hide();
        header->extras()->addWidget(b);
    }
}

bool PaneExtras::showsSearch() const {
    return m_pane && m_pane->session().search().has_value();
}

bool PaneExtras::showsNonEmptySearch() const {
    // The order matters: showsSearch() has already checked the pane and that a search exists, so
    // the dereference is valid. A search with only spaces counts as empty.
    return showsSearch() && !m_pane->session().search()->text.trimmed().isEmpty();
}

bool PaneExtras::isLocalFolder() const {
    if (!m_pane) return false;
    const FolderSession& session = m_pane->session();
    // Search results don't count as a folder, even when the search runs in a local one, so the
    // notes and project buttons go while they show.
    return !session.isRemote() && !showsSearch() && session.url().isLocalFile();
}

QString PaneExtras::projectHelp(const ProjectInfo& project) {
    return paneExtrasText("%1 project “%2”: branch, changes, scripts and README")
        .arg(ProjectInfo::toString(project.kind()),
             DisplayName::visible(FileUrl::lastComponent(project.root)));
}

void PaneExtras::folderChanged() {
    if (!m_pane) return;
    const bool local = isLocalFolder();
    const QUrl location = m_pane->session().url();
    // The strip gets its folder before updateNotesButton() runs below, because that reads the
    // strip's text. Without a local folder it gets none.
    m_notes->show(local ? std::optional<QUrl>(location) : std::nullopt);
    showProject();
    m_notesButton->setVisible(local);
    m_saveSearchButton->setVisible(showsNonEmptySearch());
    updateNotesButton();
}

void PaneExtras::projectChanged() {
    if (!m_pane) return;
    // The conditional yields a temporary, not a reference into the session; binding it to a const
    // reference keeps it alive until the function returns.
    const std::optional<ProjectInfo>& now = isLocalFolder() ? m_pane->session().project() : std::nullopt;
    if (now != m_project) showProject();
}

// Refreshes m_project, the copy that validate() answers from and that projectChanged() compares
// with to skip changes that leave the project as it was.
void PaneExtras::showProject() {
    // The session finds the project on its worker, with the folder's listing.
    m_project = isLocalFolder() ? m_pane->session().project() : std::nullopt;
    m_projectButton->setVisible(m_project.has_value());
    if (m_project) m_projectButton->setToolTip(DisplayName::tip(projectHelp(*m_project)));
}

void PaneExtras::updateNotesButton() {
    // A note of nothing but white space counts as no note.
    const bool hasNote = !m_notes->text().trimmed().isEmpty();
    m_notesButton->setSymbol(QStringLiteral("note.text"), 13);
    m_notesButton->setContentTint(hasNote ? std::optional<QColor>(FolderNotesStrip::tint()) : std::nullopt);
    m_notesButton->setToolTip(hasNote ? paneExtrasText("This folder has a note: show or fold it")
                                      : paneExtrasText("Write a note about this folder"));
    m_notesButton->setAccessibleDescription(hasNote ? QStringLiteral("Has a note")
                                                    : QStringLiteral("No note"));
}

bool PaneExtras::handles(const QString& command) {
    return command == pinCommand || command == notesCommand || command == projectCommand ||
           command == saveSearchCommand;
}

PaneExtras::Validation PaneExtras::validate(const QString& command) const {
    // Starts out enabled, without title or check state; a command that none of the branches below
    // knows comes back like that.
    Validation v;
    if (!m_pane) return v;
    const FolderSession& session = m_pane->session();
    if (command == pinCommand) {
        v.title = selectionIsPinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin to Top");
        // The same conditions under which pinToTop() acts instead of beeping; change them
        // together.
        v.enabled = !session.isRemote() && !m_pane->selectedURLs().isEmpty() && !showsSearch();
    } else if (command == notesCommand) {
        v.checked = !m_notes->isHidden();
        v.enabled = !showsSearch() && session.url().isLocalFile() && !session.isRemote();
    } else if (command == projectCommand) {
        v.enabled = m_project.has_value();
    } else if (command == saveSearchCommand) {
        v.enabled = showsNonEmptySearch();
    }
    return v;
}

bool PaneExtras::selectionIsPinned() const {
    if (!m_pane || m_pane->session().isRemote()) return false;
    const QList<QUrl> selection = m_pane->selectedURLs();
    // Without this an empty selection would pass the loop below and count as pinned.
    if (selection.isEmpty()) return false;
    // One unpinned item is enough for false: with two of three items pinned the menu offers "Pin
    // to Top", and pinToTop() pins the selection rather than unpinning it.
    for (const QUrl& url : selection)
        if (!FolderPins::shared().isPinned(url)) return false;
    return true;
}

QList<QUrl> PaneExtras::foldersOf(const QList<QUrl>& items) {
    QList<QUrl> folders;
    QSet<QUrl> seen;
    for (const QUrl& item : items) {
        // Items /a/x, /a/y and /b/z give /a and /b: the set spots repeats, while the list keeps
        // the order in which folders first appear.
        const QUrl folder = FileUrl::standardized(FileUrl::parent(item));
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    return folders;
}

void PaneExtras::pinToTop() {
    if (!m_pane) return;
    // A remote pane is treated as having no selection, so the check below covers it too.
    const QList<QUrl> selection = m_pane->session().isRemote() ? QList<QUrl>() : m_pane->selectedURLs();
    if (selection.isEmpty() || showsSearch()) {
        QApplication::beep();
        return;
    }
    if (selectionIsPinned())
        FolderPins::shared().unpinSoon(selection);
    else
        FolderPins::shared().pinSoon(selection);
    // This pane also hears of its own change through the post, since receivePins() is called from
    // the observer alone.
    NotificationCenter::shared().post(
        pinsChanged, nullptr, {{QStringLiteral("folders"), QVariant::fromValue(foldersOf(selection))}});
    // The moved items end up selected and in view once the panes re-ordered.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PaneExtras>(this), selection] {
            if (self && self->m_pane) self->m_pane->select(selection, true);
        },
        Qt::QueuedConnection);
}

void PaneExtras::receivePins(const QList<QUrl>& folders) {
    if (!m_pane) return;
    // Standardised as in foldersOf(), since contains() compares whole URLs and another spelling of
    // the same folder would miss.
    const QUrl here = FileUrl::standardized(m_pane->session().url());
    // A pane showing one of the folders goes through its session; in others the file view, if
    // there is one, is just told that the order changed.
    if (folders.contains(here))
        m_pane->session().pinsChanged();
    else if (FileView* view = m_pane->fileView())
        view->contentsChanged(FolderSession::ChangeReason::reordered);
}

} // namespace kestrove
