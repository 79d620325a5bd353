/*
 * Shows groups of files as a tree with check boxes and sends the ticked ones to the Trash. A
 * search goes from beginSearch, which empties the page and gives out a cancel flag and a
 * generation, to endSearch, which hands the result to review. m_groups and the paths in m_marked
 * are the state: fill draws the tree from them, and rowChanged carries the user's ticks back.
 * updateSummary has to follow a change to either, or to the searching and trashing flags, because
 * it sets both the text and which buttons are enabled.
 */
#include "Tools/Reviews/GroupReviewPage.h"

#include "Design/Appearance.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/Reviews/GroupTrash.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <algorithm>
#include <utility>

namespace kestrove {

namespace {

// A folder's path for people, the home folder shown as "~".
QString shownPath(const QUrl& folder) {
    const QByteArray home = SupportPaths::home();
    QByteArray path = FileUrl::path(folder);
    // The slash in the test keeps out folders that merely begin with the same letters: with the
    // home "/home/me", "/home/me/docs" becomes "~/docs" while "/home/meg" stays as it is.
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        path = '~' + path.mid(home.size());
    return DisplayName::visible(FileName::decode(path));
}

} // namespace

GroupReviewPage::GroupReviewPage(Texts texts, QWidget* parent) : QWidget(parent), m_texts(std::move(texts)) {
    auto* header = new ToolHeader(m_texts.title, m_texts.explanation, this);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(m_texts.objectPrefix + QStringLiteral("Tree"));
    m_tree->setColumnCount(int(m_texts.headers.size()));
    m_tree->setHeaderLabels(m_texts.headers);
    // Both widths are set before sectionResized is connected, so they do not count as the user's
    // own sizing.
    m_tree->header()->resizeSection(0, m_texts.nameWidth);
    m_tree->header()->resizeSection(1, m_texts.whereWidth);
    m_tree->setAlternatingRowColors(true);
    m_tree->setTextElideMode(Qt::ElideMiddle);
    // The columns share the list's width (fitColumns): the last takes what
    // is left, the name and folder columns narrow with the list until the
    // user sizes one of the columns.
    m_tree->header()->setStretchLastSection(false);
    m_tree->viewport()->installEventFilter(this);
    connect(m_tree->header(), &QHeaderView::sectionResized, this, [this](int column) {
        // fitColumns resizes sections itself. Without this check it would call itself again and
        // its own widths would be recorded as set by hand.
        if (m_fitting) return;
        // Resizing the last column does not count, since fitColumns works out that width afresh
        // each time.
        if (column < m_tree->columnCount() - 1) m_sizedByHand = true;
        fitColumns();
    });
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { rowChanged(item); });
    // The folders in the grey of the scheme shown, also after a switch of
    // scheme while the page is open.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        const QBrush grey = QApplication::palette().brush(QPalette::PlaceholderText);
        // Setting a colour raises itemChanged, and rowChanged would then clear the notice and
        // m_untouched. The former value is put back afterwards, not a plain false, so an outer
        // guard would stay in force.
        const bool filling = std::exchange(m_filling, true); // not a tick
        for (int group = 0; group < m_tree->topLevelItemCount(); ++group)
            for (int row = 0; row < m_tree->topLevelItem(group)->childCount(); ++row)
                m_tree->topLevelItem(group)->child(row)->setForeground(1, grey);
        m_filling = filling;
    });

    m_summary = new QLabel(this);
    m_summary->setObjectName(m_texts.objectPrefix + QStringLiteral("Summary"));
    m_summary->setWordWrap(true);
    m_trash = new QPushButton(L("Move Marked to Trash"), this);
    m_trash->setObjectName(m_texts.objectPrefix + QStringLiteral("Trash"));
    connect(m_trash, &QPushButton::clicked, this, [this] { trashTicked(); });
    // Return and the keypad's Enter are two different keys. The shortcuts bypass the button and
    // its enabled state, so trashTicked checks for itself whether it may run.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { trashTicked(); });
    }

    m_bar = new QHBoxLayout;
    m_bar->addWidget(m_summary, 1);
    m_bar->addWidget(m_trash);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* headerBox = new QHBoxLayout;
    headerBox->setContentsMargins(20, 0, 20, 0);
    headerBox->addWidget(header);
    column->addLayout(headerBox);
    column->addWidget(m_tree, 1);
    column->addLayout(m_bar);
    m_trash->setEnabled(false);
    updateSummary();
}

bool GroupReviewPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tree->viewport() && event->type() == QEvent::Resize) fitColumns();
    return QWidget::eventFilter(watched, event);
}

// Shares the visible width among the columns. It runs on a resize of the viewport, on a resized
// section and after each fill.
void GroupReviewPage::fitColumns() {
    QHeaderView* header = m_tree->header();
    const int last = m_tree->columnCount() - 1;
    // The sums below treat columns 0 and 1 as name and folder with a separate last column, so at
    // least three are needed.
    if (last < 2) return;
    const QAbstractItemView* view = m_tree; // where the contents' width is public
    const int lastNeeds = std::max(header->sectionSizeHint(last), view->sizeHintForColumn(last));
    const int width = m_tree->viewport()->width();
    m_fitting = true;
    if (!m_sizedByHand) {
        int others = lastNeeds;
        for (int column = 2; column < last; ++column)
            others += header->sectionSize(column);
        const int wanted = m_texts.nameWidth + m_texts.whereWidth;
        const int room = width - others;
        int name = m_texts.nameWidth, where = m_texts.whereWidth;
        if (room < wanted) {
            // The two columns shrink in proportion. With widths of 330 and 260 and room for 500,
            // the name gets 500 * 330 / 590 = 279 and the folder the other 221, so rounding loses
            // no pixel. Neither goes below narrowest, even if the columns then exceed the view.
            name = std::max(narrowest, room * m_texts.nameWidth / wanted);
            where = std::max(narrowest, room - name);
        }
        header->resizeSection(0, name);
        header->resizeSection(1, where);
    }
    int used = 0;
    for (int column = 0; column < last; ++column)
        used += header->sectionSize(column);
    // In a view 800 wide, columns of 330 and 260 leave 210 for the last one. It keeps the width
    // its contents need even when less is left.
    header->resizeSection(last, std::max(lastNeeds, width - used));
    m_fitting = false;
}

GroupReviewPage::~GroupReviewPage() {
    // The flag is shared with the worker, which can therefore still read it after the page is
    // gone.
    if (m_cancel) *m_cancel = true;
}

GroupReviewPage::Search GroupReviewPage::beginSearch() {
    if (m_cancel) *m_cancel = true;
    // Each search gets a flag of its own. Setting the old one back to false would let the search
    // just stopped carry on.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_searching = true;
    m_groups.clear();
    m_marked.clear();
    m_notice.clear();
    fill();
    // The new generation lets a page refuse a result that was already queued when this search
    // began.
    return Search{++m_generation, m_cancel};
}

void GroupReviewPage::endSearch(QList<Group> groups, QSet<QByteArray> ticked) {
    // Cleared before review, whose summary would otherwise still say that the search is running.
    m_searching = false;
    review(std::move(groups), std::move(ticked));
    Q_EMIT searchFinished();
}

void GroupReviewPage::review(QList<Group> groups, QSet<QByteArray> ticked) {
    m_groups = std::move(groups);
    m_marked = std::move(ticked);
    m_notice.clear();
    // True until the user changes a tick, so that the summary can show the text for a list that
    // starts with nothing marked.
    m_untouched = true;
    fill();
}

QString GroupReviewPage::searchingText() const {
    return m_texts.searching;
}

void GroupReviewPage::addChoice(QPushButton* button) {
    m_choices.append(button);
    // The button is appended first, so the count is its place in the bar: the first goes to 1,
    // right after the summary, the second to 2, with the Trash button staying last.
    m_bar->insertWidget(int(m_choices.size()), button);
    updateSummary();
}

GroupTrash::Send GroupReviewPage::sendToTrash() const {
    return {};
}

void GroupReviewPage::fill() {
    // Texts, colours and check states set below raise itemChanged, which rowChanged must not read
    // as ticks.
    m_filling = true;
    m_tree->clear();
    for (const Group& group : m_groups) {
        auto* top = new QTreeWidgetItem(m_tree);
        top->setText(0, group.title);
        top->setFont(0, Theme::systemFont(12, QFont::DemiBold));
        top->setFlags(Qt::ItemIsEnabled);
        top->setFirstColumnSpanned(true);
        for (const Member& member : group.members) {
            auto* row = new QTreeWidgetItem(top);
            row->setText(0, DisplayName::visible(member.item.name));
            row->setText(1, shownPath(member.item.parent));
            row->setForeground(1, QApplication::palette().brush(QPalette::PlaceholderText));
            // Columns 0 and 1 hold the name and the folder, so a member's own texts begin at 2.
            for (int c = 0; c < member.columns.size(); ++c)
                row->setText(2 + c, member.columns[c]);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            row->setCheckState(0, m_marked.contains(member.item.path()) ? Qt::Checked : Qt::Unchecked);
        }
        top->setExpanded(true);
    }
    m_filling = false;
    // Comes after the rows exist, because the last column's width depends on their contents.
    fitColumns();
    updateSummary();
}

QTreeWidgetItem* GroupReviewPage::memberRow(int group, int member) const {
    QTreeWidgetItem* top = m_tree->topLevelItem(group);
    return top ? top->child(member) : nullptr;
}

// Walks the groups instead of the set, which gives the URLs in the order of the list.
QList<QUrl> GroupReviewPage::ticked() const {
    QList<QUrl> urls;
    for (const Group& group : m_groups)
        for (const Member& member : group.members)
            if (m_marked.contains(member.item.path())) urls.append(member.item.url());
    return urls;
}

void GroupReviewPage::rowChanged(QTreeWidgetItem* item) {
    // A group's title row has no parent and carries no tick.
    if (m_filling || !item->parent()) return;
    const int g = m_tree->indexOfTopLevelItem(item->parent());
    const int m = item->parent()->indexOfChild(item);
    // The tree is built from m_groups in the same order, so positions in the tree serve as indexes
    // here.
    if (g < 0 || g >= m_groups.size() || m < 0 || m >= m_groups[g].members.size()) return;
    const Group& group = m_groups[g];
    const QByteArray path = group.members[m].item.path();
    m_notice.clear();
    m_untouched = false;
    if (item->checkState(0) == Qt::Checked) {
        // Counts the row as ticked before it is added to m_marked. In a group of three with two
        // marked, ticking the third gives 3 of 3 and is refused.
        qsizetype marked = 0;
        for (const Member& member : group.members)
            if (member.item.path() == path || m_marked.contains(member.item.path())) ++marked;
        if (marked >= group.members.size()) {
            // The last member of a group stays.
            m_filling = true;
            // Taking the tick back raises itemChanged once more; m_filling keeps that from being
            // handled as a change by the user.
            item->setCheckState(0, Qt::Unchecked);
            m_filling = false;
            m_notice = m_texts.keepOne;
        } else {
            m_marked.insert(path);
        }
    } else {
        m_marked.remove(path);
    }
    updateSummary();
}

void GroupReviewPage::updateSummary() {
    QString text;
    if (m_searching) {
        text = searchingText();
    } else if (m_groups.isEmpty()) {
        text = m_texts.none;
    } else {
        int64_t bytes = 0;
        int marked = 0;
        for (const Group& group : m_groups)
            for (const Member& member : group.members)
                if (m_marked.contains(member.item.path())) {
                    bytes += member.item.size;
                    ++marked;
                }
        const QString groups = LN("%n group", "%n groups", m_groups.size());
        if (marked == 0 && m_untouched && !m_texts.nothingMarked.isEmpty())
            text = groups + QStringLiteral(" \u00B7 ") + m_texts.nothingMarked;
        else
            text = L("%1 \u00B7 %2 marked \u00B7 %3 to free")
                       .arg(groups)
                       .arg(marked)
                       .arg(Format::byteCount(bytes));
    }
    if (!m_notice.isEmpty()) text += QLatin1Char(' ') + m_notice;
    m_summary->setText(text);
    // While a search or a move to the Trash is under way, neither the Trash button nor the choices
    // can be used.
    const bool idle = !m_searching && !m_trashing;
    m_trash->setEnabled(idle && !ticked().isEmpty());
    for (QPushButton* choice : std::as_const(m_choices))
        choice->setEnabled(idle && !m_groups.isEmpty());
}

void GroupReviewPage::trashTicked() {
    if (m_searching || m_trashing) return;
    QList<QList<QUrl>> members;
    QList<QUrl> listed;
    for (const Group& group : m_groups) {
        // One list per group, so that GroupTrash::chosen can tell which files belong together;
        // listed holds the same files in one flat list.
        QList<QUrl>& urls = members.emplace_back();
        for (const Member& member : group.members)
            urls.append(member.item.url());
        listed += urls;
    }
    const QList<QUrl> chosen = GroupTrash::chosen(members, m_marked);
    if (chosen.isEmpty()) return;
    // Set before the move starts, so that a second press of the button or key returns at the top.
    m_trashing = true;
    updateSummary();
    GroupTrash::trash(
        this, chosen, listed,
        [this](const QSet<QByteArray>& gone) {
            // Cleared before removeGone, which may redraw the page: updateSummary would otherwise
            // leave the buttons disabled.
            m_trashing = false;
            removeGone(gone);
            Q_EMIT trashFinished();
        },
        sendToTrash());
}

} // namespace kestrove
