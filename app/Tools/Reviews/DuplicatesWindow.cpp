/*
 * Searches a folder for duplicates on a worker and shows the result on the shared review page.
 * start opens a search and hands the work to a pool; the finished groups are queued to the
 * application object, whose handler stores them and ends the search if the page still exists and
 * no newer search has begun. m_groups is the source for the rows, the ticks and what is sent to
 * the Trash. Once files are gone, removeGone shortens that list and shows it again with nothing
 * ticked.
 */
#include "Tools/Reviews/DuplicatesWindow.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Theme.h"
#include "FileOps/Trash/TrashCan.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

namespace kestrove {

namespace {

QString titleFor(const QUrl& folder) {
    return L("Duplicates in \u201C%1\u201D").arg(DisplayName::visible(FileUrl::lastComponent(folder)));
}

GroupReviewPage::Texts texts(const QUrl& folder) {
    GroupReviewPage::Texts texts;
    texts.objectPrefix = QStringLiteral("duplicates");
    texts.title = titleFor(folder);
    texts.explanation =
        L("Files with exactly the same contents. Ticked copies go to the Trash; Undo brings them back.");
    // The base page fills the first two columns. The third takes the one text that reviewed adds
    // to each member, so headers and member columns must be changed together.
    texts.headers = {L("File"), L("Where"), L("Created")};
    texts.nameWidth = 330;
    texts.whereWidth = 260;
    texts.searching = L("Looking for duplicates\u2026");
    texts.none = L("No duplicates found.");
    texts.keepOne = L("One copy of each group always stays: leave at least one of them unticked.");
    return texts;
}

} // namespace

DuplicatesWindow* DuplicatesWindow::run(const QUrl& folder, FolderViewController* pane) {
    // A pane that is its own window() has no window around it to hold the page, so it is treated
    // like a null pane.
    FolderViewController* host = pane && pane->window() != pane ? pane : ToolWindow::target();
    // Stays null if show does not run the factory; then no search starts and the caller gets null.
    QPointer<DuplicatesWindow> page;
    ToolWindow::show(QString::fromLatin1(toolIdentifier), titleFor(folder), {}, host, [&] {
        page = new DuplicatesWindow(folder);
        return page.data();
    });
    if (page) page->start();
    return page;
}

DuplicatesWindow::DuplicatesWindow(const QUrl& folder, QWidget* parent)
    : GroupReviewPage(texts(folder), parent), m_folder(folder) {
    setObjectName(QStringLiteral("DuplicatesWindow"));
    m_keepOldest = new QPushButton(L("Keep Oldest"), this);
    m_keepNewest = new QPushButton(L("Keep Newest"), this);
    connect(m_keepOldest, &QPushButton::clicked, this, [this] { keepOldest(); });
    connect(m_keepNewest, &QPushButton::clicked, this, [this] { keepNewest(); });
    addChoice(m_keepOldest);
    addChoice(m_keepNewest);
}

void DuplicatesWindow::start() {
    const Search search = beginSearch();
    m_groups.clear();
    // The worker only carries this pointer and never looks through it, because the page may be
    // destroyed while the search runs. It is tested in the queued handler.
    QPointer<DuplicatesWindow> self(this);
    const QUrl folder = m_folder;
    WorkPools::forUrl(folder)->start([self, folder, search] {
        const auto cancel = search.cancel;
        QList<Duplicates::Group> groups =
            Duplicates::find({folder}, minimumSize, false, [cancel] { return cancel->load(); });
        if (cancel->load()) return;
        // The application object receives the call because it does not depend on the page's
        // lifetime. A new search may start after the worker's last look at the cancel flag, so the
        // handler compares the generation as well.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation = search.generation, groups = std::move(groups)] {
                if (!self || !self->isCurrent(generation)) return;
                // The groups must be stored before the next line, as reviewed and marks both read
                // m_groups.
                self->m_groups = groups;
                self->endSearch(self->reviewed(), self->marks(true));
            },
            Qt::QueuedConnection);
    });
}

void DuplicatesWindow::setGroups(const QList<Duplicates::Group>& groups) {
    m_groups = groups;
    keep(true);
}

void DuplicatesWindow::keepOldest() {
    keep(true);
}

void DuplicatesWindow::keepNewest() {
    keep(false);
}

QList<GroupReviewPage::Group> DuplicatesWindow::reviewed() const {
    QList<GroupReviewPage::Group> shown;
    for (const Duplicates::Group& group : m_groups) {
        GroupReviewPage::Group& row = shown.emplace_back();
        // The name and the size go into one arg call, which fills both places at once: a file name
        // that contains "%3" keeps it as text. An empty group gets an empty name, so files[0] is
        // not read.
        row.title = L("%1 copies of %2 \u2014 %3 each")
                        .arg(group.files.size())
                        .arg(group.files.isEmpty() ? QString() : DisplayName::visible(group.files[0].name),
                             Format::byteCount(group.size));
        for (const FileItem& file : group.files)
            row.members.append({file, {Theme::shortDate(file.created)}});
    }
    return shown;
}

// Replaces the whole set of ticks, including those the user made by hand.
void DuplicatesWindow::keep(bool oldest) {
    review(reviewed(), marks(oldest));
}

// Chooses by position and compares no dates, so it relies on the files being ordered oldest first.
// Of three files, keeping the oldest marks 1 and 2, and keeping the newest marks 0 and 1.
QSet<QByteArray> DuplicatesWindow::marks(bool oldest) const {
    QSet<QByteArray> marked;
    for (const Duplicates::Group& group : m_groups) {
        if (group.files.size() < 2) continue;
        const qsizetype kept = oldest ? 0 : group.files.size() - 1;
        for (qsizetype f = 0; f < group.files.size(); ++f)
            if (f != kept) marked.insert(group.files[f].path());
    }
    return marked;
}

// Works on a copy of each group and drops groups left with fewer than two files: when two of three
// copies are gone, the last one is no duplicate any more.
void DuplicatesWindow::removeGone(const QSet<QByteArray>& gone) {
    QList<Duplicates::Group> left;
    for (Duplicates::Group group : m_groups) {
        group.files.removeIf([&](const FileItem& file) { return gone.contains(file.path()); });
        if (group.files.size() >= 2) left.append(group);
    }
    m_groups = left;
    review(reviewed(), {});
}

GroupTrash::Send DuplicatesWindow::sendToTrash() const {
    // The groups are captured by value, so the returned function works on the list as it was when
    // the Trash was asked for. They are passed on whole, with the unticked copies too.
    return [groups = m_groups](const QList<QUrl>& chosen) {
        QSet<QByteArray> ticked;
        for (const QUrl& url : chosen)
            ticked.insert(FileUrl::path(url));
        return Duplicates::trash(groups, ticked, TrashCan::system());
    };
}

} // namespace kestrove
