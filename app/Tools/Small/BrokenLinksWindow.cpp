/*
 * Lists links whose targets are missing and lets the user reveal, re-link or trash them. The page
 * keeps its own copy of the links and rebuilds its rows from it, so a row number is also an index
 * into that copy. Both changes follow one path: set a busy flag, disable the buttons, run the work
 * through the OperationCenter, then in the completion drop the finished links and fill the list
 * again. A completion that finds the page gone does nothing, while the change itself still runs to
 * its end.
 */
#include "Tools/Small/BrokenLinksWindow.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Appearance.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QThreadPool>
#include <QTreeWidget>

namespace kestrove {

namespace {

QString nameOf(const QUrl& folder) {
    return DisplayName::visible(FileUrl::lastComponent(folder));
}

// The link's path for people, the home folder shown as "~".
QString shownPath(const QUrl& link) {
    const QByteArray home = SupportPaths::home();
    QByteArray path = FileUrl::path(link);
    // With a home of /home/me, /home/me/a/b is shown as ~/a/b. The slash in the test keeps
    // /home/me2/a from being shortened by mistake.
    if (!home.isEmpty() && home != "/" && path.startsWith(home + '/')) path = '~' + path.mid(home.size());
    return DisplayName::visible(FileName::decode(path));
}

} // namespace

void BrokenLinksWindow::show(const QList<BrokenLinks::Link>& links, const QUrl& folder,
                             FolderViewController* pane) {
    if (links.isEmpty()) {
        OperationCenter::shared().alert(
            L("No broken aliases"),
            L("Every alias and link in \u201C%1\u201D and its folders points to something that exists.")
                .arg(nameOf(folder)));
        return;
    }
    // A widget without a parent is its own window(), so the comparison picks out a pane that isn't
    // placed in a window. ToolWindow::target() then stands in for it.
    FolderViewController* host = pane && pane->window() != pane ? pane : ToolWindow::target();
    const QString title =
        L("Broken Aliases in \u201C%1\u201D \u2014 %2").arg(nameOf(folder)).arg(links.size());
    // The lambda holds the links, the folder and the host by reference, so it has to be called
    // before this function returns.
    ToolWindow::show(QString::fromLatin1(toolIdentifier), title, {}, host,
                     [&] { return new BrokenLinksWindow(links, folder, host); });
}

BrokenLinksWindow::BrokenLinksWindow(const QList<BrokenLinks::Link>& links, const QUrl& folder,
                                     FolderViewController* pane, QWidget* parent)
    : QWidget(parent), m_links(links), m_folder(folder), m_pane(pane) {
    setObjectName(QStringLiteral("BrokenLinksWindow"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("brokenLinksList"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({L("Alias"), L("Pointed to")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAlternatingRowColors(true);
    // The first column can be dragged by the user and starts at 260 pixels.
    m_list->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_list->header()->resizeSection(0, 260);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setToolTip(L("Double-click a link to show it in its folder."));
    connect(m_list, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { reveal(m_list->indexOfTopLevelItem(item)); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });

    m_trash = new QPushButton(L("Move to Trash"), this);
    m_trash->setObjectName(QStringLiteral("brokenLinksTrash"));
    connect(m_trash, &QPushButton::clicked, this, [this] { trashSelected(); });

    m_relink = new QPushButton(L("Re-link…"), this);
    m_relink->setObjectName(QStringLiteral("brokenLinksRelink"));
    connect(m_relink, &QPushButton::clicked, this, [this] { relink(); });

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(m_relink);
    bar->addWidget(m_trash);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(m_list, 1);
    column->addLayout(bar);
    // The targets in the grey of the scheme shown, also after a switch of
    // scheme while the list is open.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        // A brush set on an item stays as it is when the palette changes, so each row has to be
        // given the new one.
        for (int row = 0; row < m_list->topLevelItemCount(); ++row)
            m_list->topLevelItem(row)->setForeground(
                1, QApplication::palette().brush(QPalette::PlaceholderText));
    });
    // Comes last because it ends in updateButtons, which needs both buttons to exist.
    fill();
}

// Adds one row per link in the order of m_links. The other methods turn a row number straight into
// an index, so sorting or filtering the rows alone would make them act on the wrong link.
// Rebuilding also drops the selection, which leaves both buttons off.
void BrokenLinksWindow::fill() {
    m_list->clear();
    for (const BrokenLinks::Link& link : m_links) {
        auto* item = new QTreeWidgetItem(m_list, {shownPath(link.url), DisplayName::visible(link.target)});
        item->setForeground(1, QApplication::palette().brush(QPalette::PlaceholderText));
        // The tip is built from the link's display path, without the shortening to "~" done for
        // the column.
        item->setToolTip(0, DisplayName::tip(DisplayName::visible(FileUrl::displayPath(link.url))));
    }
    updateButtons();
}

// Either change blocks both buttons, since its completion replaces m_links and rebuilds the rows.
void BrokenLinksWindow::updateButtons() {
    const bool chosen = !m_list->selectedItems().isEmpty();
    m_trash->setEnabled(!m_trashing && !m_relinking && chosen);
    m_relink->setEnabled(!m_trashing && !m_relinking && chosen);
}

void BrokenLinksWindow::relink() {
    // The row selected last.
    QTreeWidgetItem* current = m_list->currentItem();
    // The current item need not be selected: Ctrl-clicking a selected row deselects it but leaves
    // it current. The last of the selected items is taken then.
    if (!current || !current->isSelected()) {
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        current = selected.isEmpty() ? nullptr : selected.last();
    }
    const int row = current ? m_list->indexOfTopLevelItem(current) : -1;
    if (row < 0 || row >= m_links.size() || m_trashing || m_relinking) return;
    // Copied before the dialog opens, so the steps after it work with the link itself and not with
    // a row number.
    const QUrl link = m_links[row].url;
    const QString message =
        L("Choose the new original for “%1”.").arg(DisplayName::visible(FileUrl::lastComponent(link)));
    Desk::FileQuestion question;
    question.parent = this;
    question.title = message;
    question.pick = Desk::FileQuestion::Pick::fileOrFolder;
    question.acceptLabel = L("Choose");
    const QList<QUrl> chosenTargets = Desk::shared().choose(question);
    const std::optional<QUrl> target =
        chosenTargets.isEmpty() ? std::nullopt : std::optional<QUrl>(chosenTargets.first());
    if (!target || !target->isValid()) return;
    // Set only once a target is chosen; the early returns above therefore have no flag to reset.
    m_relinking = true;
    updateButtons();
    // The work and its completion may outlast the page, so they capture copies and this guarded
    // pointer, never the page itself.
    QPointer<BrokenLinksWindow> self(this);
    const QUrl chosen = *target;
    OperationCenter::Change change;
    change.title = L("Re-linking \u201C%1\u201D", DisplayName::visible(FileUrl::lastComponent(link)));
    change.items = {link, chosen};
    change.refusedTitle = L("The alias couldn't be re-linked.");
    change.work = [link, chosen](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::relink(link, chosen, TrashCan::system());
        // One link: its failure is the whole change's.
        const QList<OperationRecord::Failure> failures = outcome.record->failures();
        // The completion looks at the error alone to tell success from failure, so a failure left
        // in the record only would take the row out of the list.
        if (!failures.isEmpty()) outcome.error = failures.first();
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change),
                                      [self, link](const OperationCenter::Outcome& outcome) {
                                          if (!self) return;
                                          // Cleared before fill or updateButtons, which read it to
                                          // decide whether the buttons may come on again.
                                          self->m_relinking = false;
                                          const bool done = !outcome.error;
                                          if (done) {
                                              QList<BrokenLinks::Link> left;
                                              // The row is found by its URL, which holds even if
                                              // the list was rebuilt while the work ran.
                                              for (const BrokenLinks::Link& each : self->m_links)
                                                  if (each.url != link) left.append(each);
                                              self->m_links = left;
                                              self->fill();
                                          } else {
                                              // After a failure the rows and the selection stay,
                                              // so the user can try again at once.
                                              self->updateButtons();
                                          }
                                          // Emitted after the list is up to date, so a listener
                                          // that asks for the links sees the result.
                                          Q_EMIT self->relinked(done);
                                      });
}

void BrokenLinksWindow::reveal(int row) {
    if (row < 0 || row >= m_links.size()) return;
    // The link and the pane are copied out first, because closing the tool takes this page away
    // and its members must not be read after that.
    const QUrl link = m_links[row].url;
    FolderViewController* pane = m_pane;
    ToolWindow::close(QString::fromLatin1(toolIdentifier));
    if (!pane) return;
    // The pane goes to the folder before the selection is asked for, since the link can be
    // selected only once its folder is listed.
    pane->goTo(FileUrl::parent(link));
    pane->selectWhenListed(link, 50);
    pane->focusFileView();
}

void BrokenLinksWindow::trashSelected() {
    QList<QUrl> chosen;
    for (QTreeWidgetItem* item : m_list->selectedItems()) {
        const int row = m_list->indexOfTopLevelItem(item);
        // Rows become URLs here, on the main thread; the worker never touches the list widget.
        if (row >= 0 && row < m_links.size()) chosen.append(m_links[row].url);
    }
    if (chosen.isEmpty() || m_trashing) return;
    m_trashing = true;
    updateButtons();
    QPointer<BrokenLinksWindow> self(this);
    OperationCenter::Change change;
    change.title = L("Moving %1 items to the Trash", QString::number(chosen.size()));
    change.items = chosen;
    change.work = [chosen](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::trash(chosen, TrashCan::system());
        return outcome;
    };
    // The record is kept whether or not the page is still there.
    OperationCenter::shared().perform(std::move(change), [self](const OperationCenter::Outcome& outcome) {
        if (!self) return;
        QSet<QUrl> gone;
        // Only links with a trashed step leave the list, so in a partly failed change the others
        // stay. Without a record nothing is dropped.
        if (outcome.record)
            for (const OperationRecord::Step& step : outcome.record->steps())
                if (step.type == OperationRecord::Step::Case::trashed) gone.insert(step.original());
        QList<BrokenLinks::Link> left;
        for (const BrokenLinks::Link& link : self->m_links)
            if (!gone.contains(link.url)) left.append(link);
        self->m_links = left;
        // Has to be false before fill, or the buttons would stay off whatever is selected next.
        self->m_trashing = false;
        self->fill();
    });
}

} // namespace kestrove
