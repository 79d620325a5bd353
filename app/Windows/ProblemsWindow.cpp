/*
 * Shows the recorded problems as a table and keeps it in step with the list it was given. The
 * constructor builds the empty table, the buttons and the sentence for an empty list, then
 * registers refresh() as the list's change callback. refresh() builds the cells anew from the
 * list, and fitRows() sets the row heights from those cells. Retry and Clear go straight to the
 * list, so the table follows by way of that callback. Rows run opposite to the list's order, and
 * problemAt() is where the two are matched.
 */
#include "Windows/ProblemsWindow.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>

namespace kestrove {

// --- ProblemsWindow ---

namespace {
// Used as the table's column numbers, so the order has to match the header labels set in the
// constructor.
enum Column { itemColumn, whatColumn, actColumn };
// The narrowest "What happened" gets before the list scrolls sideways.
constexpr int narrowestSentence = 120;
} // namespace

ProblemsWindow::ProblemsWindow(Problems& problems, QWidget* parent) : QWidget(parent), m_problems(problems) {
    setObjectName(QStringLiteral("ProblemsWindow"));
    setWindowTitle(L("Problems"));
    resize(720, 380);

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("problemsTable"));
    m_table->setHorizontalHeaderLabels({L("Item"), L("What happened"), QString()});
    m_table->setColumnWidth(itemColumn, 180);
    m_table->setColumnWidth(whatColumn, 400);
    m_table->setColumnWidth(actColumn, 80);
    // What happened fills the width the other columns leave, so a pane too
    // narrow for 400 points wraps its sentences rather than scrolling sideways;
    // only one too narrow for a few words a line scrolls.
    fillWidthWithColumn(m_table, whatColumn, narrowestSentence);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->verticalHeader()->hide();
    // Each row as tall as its cells' lines at their columns' widths (fitRows).
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setWordWrap(true);
    // The sentences wrap at their column's width, so a column resize can change the rows' heights;
    // fitRows() returns early when that width is still the same.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { fitRows(); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { reveal(row); });

    m_empty =
        new QLabel(L("No problems. Anything that can't be copied, moved or changed shows up here."), this);
    m_empty->setObjectName(QStringLiteral("problemsEmpty"));
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_empty->setWordWrap(true);
    m_retryAll = new QPushButton(L("Retry All"), this);
    m_retryAll->setObjectName(QStringLiteral("problemsRetryAll"));
    m_clear = new QPushButton(L("Clear"), this);
    m_clear->setObjectName(QStringLiteral("problemsClear"));
    connect(m_retryAll, &QPushButton::clicked, this, [this] { retryAll(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { clearAll(); });

    // The buttons go under the empty list's sentence where it would have
    // less than 240 points beside them.
    auto* bar = new WrappingRow(240);
    bar->addWidget(m_empty, 1);
    bar->addStretch(); // keeps the buttons at the right while the sentence is hidden
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_retryAll);
    buttons->addWidget(m_clear);
    bar->addLayout(buttons);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(m_table, 1);
    column->addLayout(bar);

    // The callback is kept by the list, which this page only refers to and which may live longer.
    // The guarded pointer turns a change reported after the page is gone into nothing, where a
    // plain `this` would be dangling.
    QPointer<ProblemsWindow> self(this);
    m_problems.setOnChange([self] {
        if (self) self->refresh();
    });
    // Takes in the problems recorded before the page was made, and gives the buttons and the empty
    // sentence their first state.
    refresh();
}

// Makes the page at the first call. The static pointer turns null by itself when the widget is
// destroyed, so the next call makes a new page instead of returning a dead one.
ProblemsWindow& ProblemsWindow::shared() {
    static QPointer<ProblemsWindow> window;
    if (!window) window = new ProblemsWindow(Problems::shared());
    return *window;
}

// The identifier is what close() finds the window by, so both have to pass the same one.
void ProblemsWindow::showWindow() {
    ToolWindow::showContent(this, QString::fromLatin1(identifier), L("Problems"));
}

void ProblemsWindow::close() {
    ToolWindow::close(QString::fromLatin1(identifier));
}

// Only the local time of day is shown, without a date: a problem from yesterday at 14:05 reads the
// same as one from today.
QString ProblemsWindow::itemLine(const Problems::Problem& problem) {
    return L("Couldn't %1 \u00B7 %2", problem.verb,
             Format::shortTime(problem.date.toDateTime().toLocalTime().time()));
}

// The list holds the newest problem last, so rows count from its end: with 3 problems, row 0 is
// index 2 and row 2 is index 0. A row outside the list gives null. The pointer leads into the
// list's own storage, so don't keep it across a change of the list.
const Problems::Problem* ProblemsWindow::problemAt(int row) const {
    const auto& items = m_problems.items();
    if (row < 0 || row >= items.size()) return nullptr;
    return &items.at(items.size() - 1 - row);
}

void ProblemsWindow::refresh() {
    const auto& items = m_problems.items();
    // The action column gets a widget only where a retry is possible, so old cells have to go
    // first: a row that stays in the table could otherwise keep the button of the problem it
    // showed before.
    m_table->clearContents();
    m_table->setRowCount(int(items.size()));
    m_rowFloors.clear(); // the rows' heights are worked out afresh
    bool anyRetry = false;
    for (int row = 0; row < items.size(); ++row) {
        // Never null here, as the loop keeps the row inside the list.
        const Problems::Problem& p = *problemAt(row);
        anyRetry = anyRetry || p.canRetry();

        auto* cell = new QWidget;
        auto* lines = new QVBoxLayout(cell);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(2);
        // A long name keeps its start and end in the column; the whole name is its help.
        auto* name = new ElidedLabel(Qt::ElideMiddle);
        name->setObjectName(QStringLiteral("problemItemName"));
        name->setText(DisplayName::visible(FileUrl::lastComponent(p.url)));
        name->setToolTip(DisplayName::tip(name->text()));
        QFont nameFont = name->font();
        nameFont.setPointSize(12);
        nameFont.setWeight(QFont::Medium);
        name->setFont(nameFont);
        auto* line = new QLabel(itemLine(p));
        line->setObjectName(QStringLiteral("problemItemLine"));
        line->setForegroundRole(QPalette::PlaceholderText);
        QFont lineFont = line->font();
        lineFont.setPointSize(11);
        line->setFont(lineFont);
        lines->addWidget(name);
        lines->addWidget(line);
        m_table->setCellWidget(row, itemColumn, cell);

        auto* what = new QLabel(DisplayName::quoted(p.plain.text));
        what->setObjectName(QStringLiteral("problemText"));
        // Without this the label guesses the format from the text, and angle brackets in a
        // sentence could be taken as markup.
        what->setTextFormat(Qt::PlainText);
        what->setWordWrap(true);
        what->setToolTip(DisplayName::tip(p.reason));
        QFont whatFont = what->font();
        whatFont.setPointSize(12);
        what->setFont(whatFont);
        // The cell is either the bare label or a container with two labels. fitRows() asks both
        // for their height at a given width, which the container answers through its layout.
        if (p.plain.place.isEmpty()) {
            m_table->setCellWidget(row, whatColumn, what);
        } else {
            // Where it happened and the system's own words, under the sentence.
            auto* whatCell = new QWidget;
            auto* whatLines = new QVBoxLayout(whatCell);
            whatLines->setContentsMargins(0, 4, 0, 4);
            whatLines->setSpacing(2);
            auto* place = new QLabel(DisplayName::visible(p.plain.place));
            place->setObjectName(QStringLiteral("problemPlace"));
            place->setTextFormat(Qt::PlainText);
            place->setWordWrap(true);
            place->setForegroundRole(QPalette::PlaceholderText);
            place->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont placeFont = place->font();
            placeFont.setPointSize(11);
            place->setFont(placeFont);
            whatLines->addWidget(what);
            whatLines->addWidget(place);
            m_table->setCellWidget(row, whatColumn, whatCell);
        }

        if (p.canRetry()) {
            auto* button = new QPushButton(L("Retry"));
            button->setObjectName(QStringLiteral("problemRetry"));
            // The click is handled later, when the list may have changed, so the button holds the
            // problem's id; a row number or a pointer could by then mean another problem.
            const QUuid id = p.id;
            // Queued: the refresh that follows replaces this button.
            connect(
                button, &QPushButton::clicked, this, [this, id] { retryRow(id); }, Qt::QueuedConnection);
            m_table->setCellWidget(row, actColumn, button);
        }
    }
    // Has to come after the cells are in place, since the heights are measured from them.
    fitRows();
    m_empty->setVisible(items.isEmpty());
    m_retryAll->setEnabled(anyRetry);
    m_clear->setEnabled(!items.isEmpty());
}

void ProblemsWindow::fitRows() {
    // A wrapped sentence's size hint is for a width of its own choosing:
    // the row takes the height its sentence needs at the width it has, or
    // what the item and the button need (worked out once per refresh).
    const int grid = m_table->showGrid() ? 1 : 0;
    // The grid line takes one point of each cell, so it comes off the width here and is added to
    // the height below: a 400 point column leaves 399 for the sentence, and a sentence 48 high
    // gets a row of 49.
    const int width = m_table->columnWidth(whatColumn) - grid;
    // refresh() empties the floors, so a count unlike the table's means that the cells are new and
    // have to be measured again.
    if (m_rowFloors.size() != m_table->rowCount()) {
        m_rowFloors.clear();
        for (int row = 0; row < m_table->rowCount(); ++row) {
            int floor = m_table->verticalHeader()->minimumSectionSize();
            for (const int column : {itemColumn, actColumn})
                if (QWidget* cell = m_table->cellWidget(row, column))
                    floor = std::max(floor, cell->hasHeightForWidth()
                                                ? cell->heightForWidth(m_table->columnWidth(column) - grid)
                                                : cell->sizeHint().height());
            m_rowFloors.append(floor);
        }
        // No column has this width, so new rows are fitted even when the column is as wide as
        // before.
        m_fittedWidth = -1;
    }
    if (width == m_fittedWidth) return;
    m_fittedWidth = width;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        int height = m_rowFloors.at(row);
        // A widget that has no height for a width answers -1, which leaves the floor standing.
        if (QWidget* what = m_table->cellWidget(row, whatColumn))
            height = std::max(height, what->heightForWidth(width));
        m_table->setRowHeight(row, height + grid);
    }
}

// Goes by id, so it holds whatever row the problem is in now; a null id is ignored.
void ProblemsWindow::retryRow(const QUuid& id) {
    if (id.isNull()) return;
    m_problems.retry(id);
}

void ProblemsWindow::retryAll() {
    m_problems.retryAll();
}

void ProblemsWindow::clearAll() {
    m_problems.clear();
}

// Asks the disk, which can be slow, so reveal() calls it on a worker. It is static and uses
// nothing of the page.
QUrl ProblemsWindow::revealTarget(const QUrl& url) {
    if (PathCalls::exists(FileUrl::path(url))) return url;
    return FileUrl::parent(url);
}

void ProblemsWindow::reveal(int row) {
    const Problems::Problem* p = problemAt(row);
    if (!p) return;
    // Whether the item is still there is asked off the main thread.
    const QUrl url = p->url;
    // The worker gets its own copy of the URL, because the problem may have left the list before
    // the answer comes.
    WorkPools::run(
        WorkPools::forUrl(url), this, [url] { return revealTarget(url); },
        [](const QUrl& target) {
            // Chosen when the answer is in, not at the double click, so a window closed meanwhile
            // isn't picked. With none active the last of the open windows serves, and with none
            // open the folder passed on is null.
            BrowserWindowController* window = BrowserWindowController::active();
            if (!window && !BrowserWindowController::all().isEmpty())
                window = BrowserWindowController::all().last();
            Reveal::reveal(target, window ? window->folder() : nullptr);
        });
}

} // namespace kestrove
