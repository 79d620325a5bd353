/*
 * Shows groups of files with equal contents, lets the user tick copies and moves the ticked ones
 * to the Trash. The search runs on a pool thread and hands its groups back to the GUI thread,
 * where a first set of ticks is made. The groups and the set of marked paths are the real state;
 * the tree is rebuilt from them by fill(), with its rows in the same order, so positions in the
 * tree serve as indexes into the groups. The flags for filling, searching and trashing keep
 * signals and commands from interfering with work under way.
 */
#include "Tools/DuplicatesWindow.h"

#include "Browser/FolderViewController.h"
#include "Design/Theme.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/GroupTrash.h"
#include "Tools/ToolFrame.h"
#include "Tools/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QThreadPool>
#include <QTreeWidget>

namespace kestrove {

namespace {

QString nameOf(const QUrl& folder) {
    return FileName::displayText(FileUrl::lastComponent(folder));
}

// A folder's path for people, the home folder shown as "~".
QString shownPath(const QUrl& folder) {
    // Works on raw path bytes and decodes last. With home "/home/me", "/home/me/Music" becomes
    // "~/Music", while "/home/me2" stays as it is because a slash must follow the home path. A
    // home of "/" is left out, or the root itself would be shown as "~".
    const QByteArray home = SupportPaths::home();
    QByteArray path = FileUrl::path(folder);
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        path = '~' + path.mid(home.size());
    return FileName::displayText(FileName::decode(path));
}

QString keepOneText() {
    return L("One copy of each group always stays: leave at least one of them unticked.");
}

} // namespace

DuplicatesWindow* DuplicatesWindow::run(const QUrl& folder, FolderViewController* pane) {
    // A widget that is its own window() is top-level, so a pane that does not sit inside a window
    // is passed over for the tool window's own target.
    FolderViewController* host = pane && pane->window() != pane ? pane : ToolWindow::target();
    QPointer<DuplicatesWindow> page;
    ToolWindow::show(QString::fromLatin1(toolIdentifier),
                     L("Duplicates in \u201C%1\u201D").arg(nameOf(folder)), {}, host, [&] {
                         // The page is made inside the callback. If the callback does not run, the
                         // pointer stays null, no search starts and the caller gets null.
                         page = new DuplicatesWindow(folder);
                         return page.data();
                     });
    if (page) page->start();
    return page;
}

DuplicatesWindow::DuplicatesWindow(const QUrl& folder, QWidget* parent) : QWidget(parent), m_folder(folder) {
    setObjectName(QStringLiteral("DuplicatesWindow"));
    auto* header = new ToolHeader(
        L("Duplicates in \u201C%1\u201D").arg(nameOf(folder)),
        L("Files with exactly the same contents. Ticked copies go to the Trash; Undo brings them back."),
        this);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("duplicatesTree"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({L("File"), L("Where"), L("Created")});
    m_tree->header()->resizeSection(0, 330);
    m_tree->header()->resizeSection(1, 260);
    m_tree->setAlternatingRowColors(true);
    m_tree->setTextElideMode(Qt::ElideLeft);
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { rowChanged(item); });

    m_summary = new QLabel(L("Looking for duplicates\u2026"), this);
    m_summary->setObjectName(QStringLiteral("duplicatesSummary"));
    m_summary->setWordWrap(true);
    m_keepOldest = new QPushButton(L("Keep Oldest"), this);
    m_keepNewest = new QPushButton(L("Keep Newest"), this);
    m_trash = new QPushButton(L("Move Marked to Trash"), this);
    m_trash->setObjectName(QStringLiteral("duplicatesTrash"));
    connect(m_keepOldest, &QPushButton::clicked, this, [this] { keepOldest(); });
    connect(m_keepNewest, &QPushButton::clicked, this, [this] { keepNewest(); });
    connect(m_trash, &QPushButton::clicked, this, [this] { trashTicked(); });
    // Return and the keypad's Enter are separate keys. These shortcuts do not depend on the button
    // being enabled, so trashTicked() does its own checks.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { trashTicked(); });
    }

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_summary, 1);
    bar->addWidget(m_keepOldest);
    bar->addWidget(m_keepNewest);
    bar->addWidget(m_trash);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* headerBox = new QHBoxLayout;
    headerBox->setContentsMargins(20, 0, 20, 0);
    headerBox->addWidget(header);
    column->addLayout(headerBox);
    column->addWidget(m_tree, 1);
    column->addLayout(bar);
    m_trash->setEnabled(false);
}

// Does not wait for the worker. The flag is shared with it, so it stays valid after the page is
// gone.
DuplicatesWindow::~DuplicatesWindow() {
    if (m_cancel) *m_cancel = true;
}

void DuplicatesWindow::start() {
    if (m_cancel) *m_cancel = true;
    // A new flag for each search; resetting the old one would set a cancelled worker going again.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // The flag cannot call back a result that is already queued; the generation number lets the
    // receiver recognise and drop it.
    const quint64 generation = ++m_generation;
    m_searching = true;
    m_groups.clear();
    m_marked.clear();
    m_notice.clear();
    fill();
    QPointer<DuplicatesWindow> self(this);
    // The worker gets copies and does not touch the page's members. The guarded pointer is looked
    // at only later, on the GUI thread.
    const QUrl folder = m_folder;
    const auto cancel = m_cancel;
    QThreadPool::globalInstance()->start([self, folder, cancel, generation] {
        QList<Duplicates::Group> groups =
            Duplicates::find({folder}, minimumSize, false, [cancel] { return cancel->load(); });
        // Whatever a cancelled search returned may be incomplete, so it is dropped.
        if (cancel->load()) return;
        // Posted to the application object and not to the page, which may be deleted before the
        // call arrives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, groups = std::move(groups)] {
                if (!self || generation != self->m_generation) return;
                // Must come before setGroups(), whose redraw reads this flag for the summary text
                // and the buttons.
                self->m_searching = false;
                self->setGroups(groups);
                Q_EMIT self->searchFinished();
            },
            Qt::QueuedConnection);
    });
}

void DuplicatesWindow::setGroups(const QList<Duplicates::Group>& groups) {
    m_groups = groups;
    m_notice.clear();
    keep(true);
}

void DuplicatesWindow::keepOldest() {
    keep(true);
}

void DuplicatesWindow::keepNewest() {
    keep(false);
}

// Replaces all marks, including those ticked by hand. Nothing is sorted here: the first file of a
// group is taken as the oldest and the last as the newest, so the groups must arrive in that
// order. With three files, keeping the oldest marks 1 and 2, keeping the newest marks 0 and 1.
void DuplicatesWindow::keep(bool oldest) {
    m_marked.clear();
    for (const Duplicates::Group& group : m_groups) {
        if (group.files.size() < 2) continue;
        const qsizetype kept = oldest ? 0 : group.files.size() - 1;
        for (qsizetype f = 0; f < group.files.size(); ++f)
            if (f != kept) m_marked.insert(group.files[f].path());
    }
    m_notice.clear();
    fill();
}

void DuplicatesWindow::fill() {
    // Setting texts and check states below emits itemChanged; the flag makes rowChanged() ignore
    // it.
    m_filling = true;
    m_tree->clear();
    for (const Duplicates::Group& group : m_groups) {
        auto* top = new QTreeWidgetItem(m_tree);
        // Name and size go in through one arg() call, so a file name that contains "%3" is not
        // itself filled in.
        top->setText(0,
                     L("%1 copies of %2 \u2014 %3 each")
                         .arg(group.files.size())
                         .arg(group.files.isEmpty() ? QString() : FileName::displayText(group.files[0].name),
                              Format::byteCount(group.size)));
        top->setFont(0, Theme::systemFont(12, QFont::DemiBold));
        // Leaves the group line without a check box and unselectable.
        top->setFlags(Qt::ItemIsEnabled);
        top->setFirstColumnSpanned(true);
        for (const FileItem& file : group.files) {
            auto* row = new QTreeWidgetItem(top);
            row->setText(0, FileName::displayText(file.name));
            row->setText(1, shownPath(file.parent));
            row->setForeground(1, palette().brush(QPalette::PlaceholderText));
            row->setText(2, Theme::shortDate(file.created));
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // The tick is drawn from the marked paths, so it survives a rebuild of the tree.
            row->setCheckState(0, m_marked.contains(file.path()) ? Qt::Checked : Qt::Unchecked);
        }
        top->setExpanded(true);
    }
    m_filling = false;
    updateSummary();
}

// Takes the same indexes as m_groups; null when either is out of range.
QTreeWidgetItem* DuplicatesWindow::fileRow(int group, int file) const {
    QTreeWidgetItem* top = m_tree->topLevelItem(group);
    return top ? top->child(file) : nullptr;
}

QList<QUrl> DuplicatesWindow::ticked() const {
    QList<QUrl> urls;
    for (const Duplicates::Group& group : m_groups)
        for (const FileItem& file : group.files)
            if (m_marked.contains(file.path())) urls.append(file.url());
    return urls;
}

// Carries a user's tick over to the marked paths and refuses the one that would leave a group with
// no unmarked copy. Group lines have no parent and are ignored.
void DuplicatesWindow::rowChanged(QTreeWidgetItem* item) {
    if (m_filling || !item->parent()) return;
    const int g = m_tree->indexOfTopLevelItem(item->parent());
    const int f = item->parent()->indexOfChild(item);
    if (g < 0 || g >= m_groups.size() || f < 0 || f >= m_groups[g].files.size()) return;
    const Duplicates::Group& group = m_groups[g];
    const QByteArray path = group.files[f].path();
    m_notice.clear();
    if (item->checkState(0) == Qt::Checked) {
        // Counts the row just ticked along with those already marked. In a group of three with one
        // marked, a second tick gives 2 and is accepted; a third gives 3 and is taken back.
        int marked = 0;
        for (const FileItem& file : group.files)
            if (file.path() == path || m_marked.contains(file.path())) ++marked;
        if (marked >= group.files.size()) {
            // The last copy of a group stays.
            m_filling = true;
            // Unticking emits itemChanged again. Without the flag, the nested call would clear the
            // notice and redo the summary.
            item->setCheckState(0, Qt::Unchecked);
            m_filling = false;
            m_notice = keepOneText();
        } else {
            m_marked.insert(path);
        }
    } else {
        m_marked.remove(path);
    }
    updateSummary();
}

// Recomputes text and buttons from the state, so it has to run after each change of groups, marks,
// notice or busy flags. Two marked files of 3 MB each count as 6 MB to free.
void DuplicatesWindow::updateSummary() {
    QString text;
    if (m_searching) {
        text = L("Looking for duplicates\u2026");
    } else if (m_groups.isEmpty()) {
        text = L("No duplicates found.");
    } else {
        int64_t bytes = 0;
        int marked = 0;
        for (const Duplicates::Group& group : m_groups)
            for (const FileItem& file : group.files)
                if (m_marked.contains(file.path())) {
                    bytes += file.size;
                    ++marked;
                }
        const QString groups = m_groups.size() == 1 ? L("1 group") : L("%1 groups").arg(m_groups.size());
        text = L("%1 \u00B7 %2 marked \u00B7 %3 to free")
                   .arg(groups)
                   .arg(marked)
                   .arg(Format::byteCount(bytes));
    }
    if (!m_notice.isEmpty()) text += QLatin1Char(' ') + m_notice;
    m_summary->setText(text);
    const bool idle = !m_searching && !m_trashing;
    m_trash->setEnabled(idle && !ticked().isEmpty());
    m_keepOldest->setEnabled(idle);
    m_keepNewest->setEnabled(idle);
}

void DuplicatesWindow::trashTicked() {
    if (m_searching || m_trashing) return;
    // One list per group, in full and not just the marked files, so the choice can be made group
    // by group; the flat list holds every file on the page.
    QList<QList<QUrl>> members;
    QList<QUrl> listed;
    for (const Duplicates::Group& group : m_groups) {
        QList<QUrl>& urls = members.emplace_back();
        for (const FileItem& file : group.files)
            urls.append(file.url());
        listed += urls;
    }
    const QList<QUrl> chosen = GroupTrash::chosen(members, m_marked);
    if (chosen.isEmpty()) return;
    // Set before the work is handed over, so that a second key press returns early and the buttons
    // are disabled.
    m_trashing = true;
    updateSummary();
    // Only paths reported as gone leave the groups, so a file that could not be moved stays
    // listed, though unticked. A group needs two files to remain: three copies with two gone drop
    // out, four with one gone stay as three.
    GroupTrash::trash(this, chosen, listed, [this](const QSet<QByteArray>& gone) {
        QList<Duplicates::Group> left;
        for (Duplicates::Group group : m_groups) {
            group.files.removeIf([&](const FileItem& file) { return gone.contains(file.path()); });
            if (group.files.size() >= 2) left.append(group);
        }
        // Cleared before fill(), which enables the buttons again through updateSummary(). The
        // signal comes last, when the page already shows the new state.
        m_trashing = false;
        m_groups = left;
        m_marked.clear();
        m_notice.clear();
        fill();
        Q_EMIT trashFinished();
    });
}

} // namespace kestrove
