#include "Media/LookAlikeWindow.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Design/Theme.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/GroupTrash.h"
#include "Tools/ToolActions.h"
#include "Tools/ToolFrame.h"
#include "Tools/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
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
    const QByteArray home = SupportPaths::home();
    QByteArray path = FileUrl::path(folder);
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        path = '~' + path.mid(home.size());
    return FileName::displayText(FileName::decode(path));
}

QString titleFor(const QUrl& folder) {
    return L("Look-alike Photos in \u201C%1\u201D").arg(nameOf(folder));
}

} // namespace

LookAlikeWindow* LookAlikeWindow::run(const QUrl& folder, FolderViewController* pane) {
    FolderViewController* host = pane && pane->window() != pane ? pane : ToolWindow::target();
    QPointer<LookAlikeWindow> page;
    ToolWindow::show(QString::fromLatin1(toolIdentifier), titleFor(folder), {}, host, [&] {
        page = new LookAlikeWindow(folder);
        return page.data();
    });
    if (page) page->start();
    return page;
}

LookAlikeWindow::LookAlikeWindow(const QUrl& folder, QWidget* parent) : QWidget(parent), m_folder(folder) {
    setObjectName(QStringLiteral("LookAlikeWindow"));
    auto* header = new ToolHeader(
        titleFor(folder),
        L("Photos that look the same although their files differ, the one to keep first. Ticked photos go to "
          "the Trash; Undo brings them back."),
        this);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("lookAlikeTree"));
    m_tree->setColumnCount(4);
    m_tree->setHeaderLabels({L("Photo"), L("Where"), L("Size"), L("Taken")});
    m_tree->header()->resizeSection(0, 300);
    m_tree->header()->resizeSection(1, 240);
    m_tree->setAlternatingRowColors(true);
    m_tree->setTextElideMode(Qt::ElideLeft);
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { rowChanged(item); });

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lookAlikeSummary"));
    m_summary->setWordWrap(true);
    m_trash = new QPushButton(L("Move Marked to Trash"), this);
    m_trash->setObjectName(QStringLiteral("lookAlikeTrash"));
    connect(m_trash, &QPushButton::clicked, this, [this] { trashTicked(); });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { trashTicked(); });
    }

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_summary, 1);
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
    updateSummary();
}

LookAlikeWindow::~LookAlikeWindow() {
    if (m_cancel) *m_cancel = true;
}

void LookAlikeWindow::start() {
    if (m_cancel) *m_cancel = true;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const quint64 generation = ++m_generation;
    m_searching = true;
    m_examined = m_candidates = 0;
    m_groups.clear();
    m_marked.clear();
    m_notice.clear();
    fill();
    QPointer<LookAlikeWindow> self(this);
    const QUrl folder = m_folder;
    const auto cancel = m_cancel;
    QThreadPool::globalInstance()->start([self, folder, cancel, generation] {
        // Progress reaches the page at most every 20th picture.
        const auto progress = [self, generation](int index, int count) {
            if (index % 20 != 0) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, index, count] {
                    if (self && generation == self->m_generation) self->showProgress(index, count);
                },
                Qt::QueuedConnection);
        };
        QList<LookAlike::Group> groups = LookAlike::find({folder}, LookAlike::alikeThreshold,
                                                         LookAlike::candidateLimit,
                                                         [cancel] { return cancel->load(); }, progress);
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, groups = std::move(groups)] {
                if (!self || generation != self->m_generation) return;
                self->m_searching = false;
                self->setGroups(groups);
                Q_EMIT self->searchFinished();
            },
            Qt::QueuedConnection);
    });
}

void LookAlikeWindow::showProgress(int index, int count) {
    m_examined = index;
    m_candidates = count;
    updateSummary();
}

void LookAlikeWindow::setGroups(const QList<LookAlike::Group>& groups) {
    m_groups = groups;
    m_marked.clear();
    m_notice.clear();
    for (const LookAlike::Group& group : m_groups)
        for (qsizetype p = 1; p < group.size(); ++p)
            m_marked.insert(group[p].item.path());
    fill();
}

void LookAlikeWindow::fill() {
    m_filling = true;
    m_tree->clear();
    for (const LookAlike::Group& group : m_groups) {
        auto* top = new QTreeWidgetItem(m_tree);
        top->setText(0, L("%1 look-alike photos").arg(group.size()));
        top->setFont(0, Theme::systemFont(12, QFont::DemiBold));
        top->setFlags(Qt::ItemIsEnabled);
        top->setFirstColumnSpanned(true);
        for (const LookAlike::Photo& photo : group) {
            auto* row = new QTreeWidgetItem(top);
            row->setText(0, FileName::displayText(photo.item.name));
            row->setText(1, shownPath(photo.item.parent));
            row->setForeground(1, palette().brush(QPalette::PlaceholderText));
            row->setText(2, Format::byteCount(photo.item.size));
            row->setText(3, photo.taken ? Theme::shortDate(*photo.taken) : QString());
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            row->setCheckState(0, m_marked.contains(photo.item.path()) ? Qt::Checked : Qt::Unchecked);
        }
        top->setExpanded(true);
    }
    m_filling = false;
    updateSummary();
}

QTreeWidgetItem* LookAlikeWindow::photoRow(int group, int photo) const {
    QTreeWidgetItem* top = m_tree->topLevelItem(group);
    return top ? top->child(photo) : nullptr;
}

QList<QUrl> LookAlikeWindow::ticked() const {
    QList<QUrl> urls;
    for (const LookAlike::Group& group : m_groups)
        for (const LookAlike::Photo& photo : group)
            if (m_marked.contains(photo.item.path())) urls.append(photo.item.url());
    return urls;
}

void LookAlikeWindow::rowChanged(QTreeWidgetItem* item) {
    if (m_filling || !item->parent()) return;
    const int g = m_tree->indexOfTopLevelItem(item->parent());
    const int p = item->parent()->indexOfChild(item);
    if (g < 0 || g >= m_groups.size() || p < 0 || p >= m_groups[g].size()) return;
    const LookAlike::Group& group = m_groups[g];
    const QByteArray path = group[p].item.path();
    m_notice.clear();
    if (item->checkState(0) == Qt::Checked) {
        int marked = 0;
        for (const LookAlike::Photo& photo : group)
            if (photo.item.path() == path || m_marked.contains(photo.item.path())) ++marked;
        if (marked >= group.size()) {
            // The last photo of a group stays.
            m_filling = true;
            item->setCheckState(0, Qt::Unchecked);
            m_filling = false;
            m_notice = L("One photo of each group always stays: leave at least one of them unticked.");
        } else {
            m_marked.insert(path);
        }
    } else {
        m_marked.remove(path);
    }
    updateSummary();
}

void LookAlikeWindow::updateSummary() {
    QString text;
    if (m_searching) {
        text = m_candidates > 0 ? L("Looking at photo %1 of %2\u2026").arg(m_examined + 1).arg(m_candidates)
                                : L("Looking for look-alike photos\u2026");
    } else if (m_groups.isEmpty()) {
        text = L("No look-alike photos found.");
    } else {
        int64_t bytes = 0;
        int marked = 0;
        for (const LookAlike::Group& group : m_groups)
            for (const LookAlike::Photo& photo : group)
                if (m_marked.contains(photo.item.path())) {
                    bytes += photo.item.size;
                    ++marked;
                }
        const QString groups = m_groups.size() == 1 ? L("1 group") : L("%1 groups").arg(m_groups.size());
        text = L("%1 \u00B7 %2 marked \u00B7 %3 to free").arg(groups).arg(marked).arg(Format::byteCount(bytes));
    }
    if (!m_notice.isEmpty()) text += QLatin1Char(' ') + m_notice;
    m_summary->setText(text);
    m_trash->setEnabled(!m_searching && !m_trashing && !m_marked.isEmpty());
}

void LookAlikeWindow::trashTicked() {
    if (m_searching || m_trashing) return;
    QList<QList<QUrl>> members;
    QList<QUrl> listed;
    for (const LookAlike::Group& group : m_groups) {
        QList<QUrl>& urls = members.emplace_back();
        for (const LookAlike::Photo& photo : group)
            urls.append(photo.item.url());
        listed += urls;
    }
    const QList<QUrl> chosen = GroupTrash::chosen(members, m_marked);
    if (chosen.isEmpty()) return;
    m_trashing = true;
    updateSummary();
    GroupTrash::trash(this, chosen, listed, [this](const QSet<QByteArray>& gone) {
        QList<LookAlike::Group> left;
        for (LookAlike::Group group : m_groups) {
            group.removeIf([&](const LookAlike::Photo& photo) { return gone.contains(photo.item.path()); });
            if (group.size() >= 2) left.append(group);
        }
        m_trashing = false;
        m_groups = left;
        m_marked.clear();
        m_notice.clear();
        fill();
        Q_EMIT trashFinished();
    });
}

LookAlikeCommands& LookAlikeCommands::shared() {
    static LookAlikeCommands* commands = new LookAlikeCommands; // lives as long as the program
    return *commands;
}

bool LookAlikeCommands::respondsTo(const QString& command) const {
    return command == u"findLookAlikePhotos:";
}

bool LookAlikeCommands::validate(const QString&, QAction*) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    return pane && !pane->session().isRemote();
}

void LookAlikeCommands::perform(const QString&) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    if (!pane || pane->session().isRemote()) {
        QApplication::beep();
        return;
    }
    LookAlikeWindow::run(ToolActions::photoToolFolder(pane), pane);
}

} // namespace kestrove
