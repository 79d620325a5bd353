/*
 * Shows the receipts of a shared model as a table, with a year picker, a line of totals and two
 * actions on the chosen rows. Control runs in a circle: a click calls the model, the model's
 * changed signal calls refresh, and refresh writes the model's state into the widgets. The page
 * keeps m_shown, its copy of the rows on display, and a row number of the table is an index into
 * that list. Files are matched by path, because row numbers lose their meaning once the list is
 * replaced. While refresh writes, m_filling holds back the handlers that its own changes would set
 * off.
 */
#include "Finders/ReceiptsPage.h"

#include "FileCore/LocaleDates.h"

#include "Design/Appearance.h"
#include "Design/OpenWith.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Stands in a cell for a total, date or seller that wasn't read.
const QString dash = QStringLiteral("\u2014");

// Starts from the label's own palette and replaces one role, so its other colours stay as they
// were.
void colourText(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Gives the amount with the decimal separator of the user's locale: 12.5 reads "12,5" where that
// is a comma. Each "." in the text is swapped, so this relies on toString writing a dot for the
// decimals alone. No thousands separators are added.
QString localNumber(const Amount& amount) {
    QString text = amount.toString();
    const QString point = QLocale().decimalPoint();
    if (point != QStringLiteral(".")) text.replace(u'.', point);
    return text;
}

QString foundText(int count) {
    return L(
        "%1 found in Downloads, Documents and Desktop. Amounts are read from the files on this computer; "
        "check them before you rely on them.",
        QString::number(count));
}

// The receipts table: the context menu asks the page for its rows.
class ReceiptsTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    // Called with the row under the pointer, or -1 below the last row, and the place on the screen
    // for the menu. While it is empty, a right-click does nothing.
    std::function<void(int row, const QPoint& at)> menu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (menu) menu(rowAt(event->pos().y()), event->globalPos());
    }
};

} // namespace

QWidget* ReceiptsPage::show() {
    ReceiptsModel& model = ReceiptsModel::shared();
    QWidget* window = ToolWindow::show(ReceiptsModel::toolIdentifier, L("Receipts & Invoices"), {}, nullptr,
                                       [] { return new ReceiptsPage(&ReceiptsModel::shared()); });
    // Rows from an earlier scan are shown again without reading the disk. A scan that ended with
    // nothing found is repeated the next time the page is shown.
    if (model.found().isEmpty() && !model.looking()) model.scan();
    return window;
}

QString ReceiptsPage::amount(const ReceiptReader::Receipt& receipt) {
    // Without a total the currency is dropped too, even if it was read. A total without a currency
    // gives the bare number.
    if (!receipt.total) return dash;
    QString text;
    if (receipt.currency) text = *receipt.currency + u' ';
    return text + localNumber(*receipt.total);
}

QString ReceiptsPage::totals(const QList<ReceiptsModel::Found>& rows) {
    // The sums are kept as whole hundredths, so adding many amounts brings in no rounding error:
    // EUR 12.50 and EUR 33.00 are 1250 + 3300 = 4550, written as EUR 45.5. Amounts without a
    // currency are gathered under "?" rather than added to a real one.
    QMap<QString, int64_t> sums; // sorted by currency; "?" before letters
    for (const ReceiptsModel::Found& row : rows)
        if (row.receipt.total) sums[row.receipt.currency.value_or(QStringLiteral("?"))] += row.receipt.total->hundredths;
    // Reached with an empty list and also when none of the rows has a total; the count then stands
    // alone.
    if (sums.isEmpty()) return LN("%n shown", "%n shown", rows.size());
    QStringList parts;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        parts.append(it.key() + u' ' + localNumber(Amount{it.value()}));
    // The count covers the rows without a total as well, so "3 shown" may stand beside the sum of
    // two receipts.
    return LN("%n shown \u00B7 total %1", "%n shown \u00B7 total %1", rows.size())
        .arg(parts.join(QStringLiteral(", ")));
}

// The model may be null: the page is still built, but refresh returns at once and the buttons do
// nothing. It isn't owned here, and m_model turns null by itself if the model is destroyed first,
// which is why the handlers below test it before each use.
ReceiptsPage::ReceiptsPage(ReceiptsModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("ReceiptsPage"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 4, 20, 14);

    // The year and the buttons under the heading where its text would
    // have less than 300 points beside them.
    auto* top = new WrappingRow(300);
    top->setSpacing(12);
    m_header = new ToolHeader(L("Receipts & Invoices"), {}, this);
    top->addWidget(m_header, 1, Qt::AlignBottom);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    top->addLayout(controls);
    auto* yearLabel = new QLabel(L("Year"), this);
    controls->addWidget(yearLabel, 0, Qt::AlignBottom);
    m_year = new QComboBox(this);
    m_year->setObjectName(QStringLiteral("ReceiptsYear"));
    m_year->setFixedWidth(150);
    yearLabel->setBuddy(m_year);
    controls->addWidget(m_year, 0, Qt::AlignBottom);
    m_spinner = new QProgressBar(this);
    // A range from 0 to 0 makes Qt draw a busy bar that moves without showing a share done.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(60);
    controls->addWidget(m_spinner, 0, Qt::AlignBottom);
    m_again = new QToolButton(this);
    m_again->setObjectName(QStringLiteral("ReceiptsLookAgain"));
    m_again->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    m_again->setToolTip(L("Look again"));
    m_again->setAccessibleName(L("Look again"));
    controls->addWidget(m_again, 0, Qt::AlignBottom);
    column->addLayout(top);

    // Kept under its own type as well, because m_table is a plain QTableWidget pointer and the
    // menu callback is set further down.
    auto* table = new ReceiptsTable(0, 5, this);
    m_table = table;
    m_table->setObjectName(QStringLiteral("ReceiptsTable"));
    m_table->setHorizontalHeaderLabels({L("Date"), L("From"), L("Amount"), L("Kind"), L("File")});
    // Selecting whole rows matters to the code below: selectedRows() lists a row only if all its
    // columns are selected.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    // Cut in the middle, a long file name keeps its beginning and its extension in view.
    m_table->setTextElideMode(Qt::ElideMiddle);
    // Date, amount and kind take a fixed 100 + 110 + 70 = 280 points; the seller and the file name
    // share the remaining width.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, 100);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(2, 110);
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    header->resizeSection(3, 70);
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    column->addWidget(m_table, 1);

    // The empty state, laid over the table's middle.
    m_empty = new QFrame(m_table);
    m_empty->setObjectName(QStringLiteral("ReceiptsEmpty"));
    m_empty->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one frame, so the labels inside it don't take on the background and
    // the round corners.
    m_empty->setStyleSheet(QStringLiteral("#ReceiptsEmpty { background: %1; border-radius: 14px; }")
                               .arg(Theme::canvas().name(QColor::HexArgb)));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(30, 30, 30, 30);
    emptyColumn->setSpacing(8);
    auto* symbol = new QLabel(m_empty);
    symbol->setPixmap(Symbols::icon(QStringLiteral("doc.text.magnifyingglass")).pixmap(34, 34));
    symbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(symbol);
    auto* emptyText =
        new QLabel(L("No receipts or invoices found in Downloads, Documents or on the Desktop."), m_empty);
    emptyText->setAlignment(Qt::AlignCenter);
    colourText(emptyText, Theme::secondaryText());
    emptyColumn->addWidget(emptyText);
    auto* emptyHint = new QLabel(L("PDFs, pictures and saved emails with a total are listed here."), m_empty);
    emptyHint->setAlignment(Qt::AlignCenter);
    QFont small = emptyHint->font();
    small.setPointSizeF(11.5);
    emptyHint->setFont(small);
    colourText(emptyHint, Theme::tertiaryText());
    emptyColumn->addWidget(emptyHint);

    auto* footer = new QHBoxLayout;
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("ReceiptsTotals"));
    QFont figures = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    figures.setPointSizeF(12);
    m_totals->setFont(figures);
    colourText(m_totals, Theme::secondaryText());
    footer->addWidget(m_totals);
    footer->addStretch(1);
    m_gather = new QPushButton(Symbols::icon(QStringLiteral("folder.badge.plus")), L("Move into a Receipts Folder"),
                               this);
    m_gather->setObjectName(QStringLiteral("ReceiptsGather"));
    footer->addWidget(m_gather);
    m_export = new QPushButton(Symbols::icon(QStringLiteral("tablecells")), L("Export CSV\u2026"), this);
    m_export->setObjectName(QStringLiteral("ReceiptsExport"));
    m_export->setDefault(true);
    footer->addWidget(m_export);
    column->addLayout(footer);

    connect(m_again, &QToolButton::clicked, this, [this] {
        if (m_model) m_model->scan();
    });
    // Qt sends activated when the user picks an entry, not when refresh sets the index, so filling
    // the picker doesn't set the year again.
    connect(m_year, &QComboBox::activated, this, [this](int index) {
        if (!m_model || m_filling) return;
        // "All years" was added without data, so its invalid value becomes nullopt; an entry for a
        // year carries the number itself.
        const QVariant year = m_year->itemData(index);
        m_model->setYear(year.isValid() ? std::optional<int>(year.toInt()) : std::nullopt);
    });
    // With nothing selected, chosen returns all the rows it is given, so the action takes the
    // whole list on display. The export below follows the same rule.
    connect(m_gather, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->gather(chosen(m_shown));
    });
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->exportCSV(chosen(m_shown), QApplication::activeWindow());
    });
    // As long as the model still gives the rows held in m_shown, this refresh leaves the table
    // alone. The test of m_filling keeps the selection changes made inside refresh from starting
    // another one.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!m_filling) refresh();
    });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    connect(m_table, &QTableWidget::activated, this, [this](const QModelIndex& index) { openRow(index.row()); });
    table->menu = [this](int row, const QPoint& at) {
        // The rows are copied before the menu opens. exec runs an event loop of its own, in which
        // a scan may end and replace m_shown; the choice still acts on the files that were under
        // the pointer.
        const QList<ReceiptsModel::Found> rows = rowsUnder(row);
        QMenu menu(this);
        QAction* reveal = menu.addAction(L("Show in Kestrove"));
        QAction* look = menu.addAction(L("Quick Look"));
        reveal->setEnabled(!rows.isEmpty());
        look->setEnabled(!rows.isEmpty());
        QAction* chosenAction = menu.exec(at);
        // exec returns null when the menu is dismissed, which matches neither action. Revealing
        // takes the first row, while Quick Look gets the whole list.
        if (chosenAction == reveal && !rows.isEmpty()) Reveal::reveal(rows.first().url);
        if (chosenAction == look && !rows.isEmpty()) {
            QList<QUrl> urls;
            for (const ReceiptsModel::Found& r : rows)
                urls.append(r.url);
            ToolQuickLook::show(urls);
        }
    };
    // The kind and the file in the grey of the scheme shown, also after a
    // switch of scheme while the page is open.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        // A cell keeps the colour it was given when it was filled, so columns 3 and 4 have to be
        // coloured anew. The item is null where no cell was set.
        for (int row = 0; row < m_table->rowCount(); ++row)
            for (const int column : {3, 4})
                if (QTableWidgetItem* cell = m_table->item(row, column))
                    cell->setForeground(Theme::secondaryText());
    });
    if (m_model) connect(m_model, &ReceiptsModel::changed, this, &ReceiptsPage::refresh);
    // Takes in what the model already holds: changed reports later changes, so without this call
    // the page would stay blank until the next one.
    refresh();
}

QLabel* ReceiptsPage::subtitle() const {
    return m_header->subtitleLabel();
}

// The selection is turned into paths first, so the given rows may be in another order or be
// another list than the table's. The result keeps the order of the given rows: with A, B and C
// passed in and C and A selected, it is A, C. If none of the selected files is among them the
// result is empty, not the whole list.
QList<ReceiptsModel::Found> ReceiptsPage::chosen(const QList<ReceiptsModel::Found>& rows) const {
    QSet<QByteArray> selected;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (index.row() < m_shown.size()) selected.insert(FileUrl::path(m_shown[index.row()].url));
    if (selected.isEmpty()) return rows;
    QList<ReceiptsModel::Found> result;
    for (const ReceiptsModel::Found& row : rows)
        if (selected.contains(FileUrl::path(row.url))) result.append(row);
    return result;
}

// Follows the habit of file lists: a selected row stands for the whole selection, a row outside it
// for itself alone. A row of -1, from a click below the last one, gives an empty list. The
// selected rows come as the selection model lists them and aren't sorted.
QList<ReceiptsModel::Found> ReceiptsPage::rowsUnder(int row) const {
    if (row < 0 || row >= m_shown.size()) return {};
    const bool selected = m_table->selectionModel()->isRowSelected(row, {});
    if (!selected) return {m_shown[row]};
    QList<ReceiptsModel::Found> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (index.row() < m_shown.size()) rows.append(m_shown[index.row()]);
    return rows;
}

void ReceiptsPage::openRow(int row) {
    const QList<ReceiptsModel::Found> rows = rowsUnder(row);
    if (!rows.isEmpty()) OpenWith::openInDefaultApp(rows.first().url);
}

// Runs once at the end of the constructor, at each change of the model and when the selection
// changes.
void ReceiptsPage::refresh() {
    if (!m_model) return;
    const ReceiptsModel& model = *m_model;
    // The count covers everything found, whichever year is chosen; the totals line counts the rows
    // on display.
    m_header->subtitleLabel()->setText(model.looking() ? model.progress() : foundText(int(model.found().size())));

    // Stays set until the table is filled. Clearing the table and selecting rows send
    // itemSelectionChanged, which would otherwise enter refresh again with the table half written.
    m_filling = true;
    m_year->clear();
    m_year->addItem(L("All years"));
    for (const int year : model.years())
        m_year->addItem(QString::number(year), year);
    // Index 0 is "All years"; findData gives -1 for a year that isn't listed. With 2023 and 2022
    // in the picker and 2019 chosen, 2019 is appended as index 3 and made current, so the picker
    // still names the year the model filters by.
    const int at = model.year() ? m_year->findData(*model.year()) : 0;
    if (at >= 0) {
        m_year->setCurrentIndex(at);
    } else {
        // A chosen year that no longer occurs shows nothing until another is picked.
        m_year->addItem(QString::number(*model.year()), *model.year());
        m_year->setCurrentIndex(m_year->count() - 1);
    }
    m_spinner->setVisible(model.looking());
    m_again->setVisible(!model.looking());

    const QList<ReceiptsModel::Found> shown = model.shown();
    // The table is rebuilt only if the rows differ, so progress messages during a scan don't
    // disturb the selection or the scroll position.
    if (shown != m_shown) {
        QSet<QByteArray> selected;
        // This has to come before m_shown is replaced, as the selected row numbers are indexes
        // into the old list.
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
            if (index.row() < m_shown.size()) selected.insert(FileUrl::path(m_shown[index.row()].url));
        m_shown = shown;
        // Removes the old cells but keeps the column titles.
        m_table->clearContents();
        m_table->setRowCount(int(m_shown.size()));
        QFont figures = m_table->font();
        for (int row = 0; row < m_shown.size(); ++row) {
            const ReceiptReader::Receipt& receipt = m_shown[row].receipt;
            // Makes one cell of the current row. The table owns the item; the pointer is returned
            // so that the caller can set its font, colour or alignment.
            auto cell = [&](int column, const QString& text) {
                auto* item = new QTableWidgetItem(text);
                m_table->setItem(row, column, item);
                return item;
            };
            // The day is taken in local time, so a moment of 23:30 UTC counts as the next day one
            // hour further east.
            cell(0, receipt.date ? LocaleDates::mediumDate(receipt.date->toDateTime().toLocalTime().date())
                                 : dash)
                ->setFont(figures);
            cell(1, receipt.seller.value_or(dash));
            QTableWidgetItem* money = cell(2, amount(receipt));
            money->setFont(figures);
            money->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cell(3, receipt.kind)->setForeground(Theme::secondaryText());
            cell(4, FileUrl::lastComponent(m_shown[row].url))->setForeground(Theme::secondaryText());
            if (selected.contains(FileUrl::path(m_shown[row].url))) m_table->selectRow(row);
        }
    }
    m_filling = false;
    m_totals->setText(totals(m_shown));
    m_gather->setEnabled(!m_shown.isEmpty());
    m_export->setEnabled(!m_shown.isEmpty());
    // Hidden during a scan, when an empty list doesn't yet mean that nothing is there.
    m_empty->setVisible(m_shown.isEmpty() && !model.looking());
    placeEmptyBox();
}

// The box is a child of the table but in no layout, so its place is worked out by hand. In a table
// of 700 by 400 a box of 300 by 180 goes to (200, 110). If the table is smaller than the box, the
// offsets are negative and the box is cut off evenly on both sides. Raising it keeps it above the
// table's cells.
void ReceiptsPage::placeEmptyBox() {
    m_empty->adjustSize();
    const QSize size = m_empty->sizeHint();
    m_empty->setGeometry(QRect(QPoint((m_table->width() - size.width()) / 2, (m_table->height() - size.height()) / 2),
                               size));
    m_empty->raise();
}

// refresh may have placed the box before the page had its real size, so it is centred again when
// the page appears.
void ReceiptsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeEmptyBox();
}

void ReceiptsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeEmptyBox();
}

} // namespace kestrove
