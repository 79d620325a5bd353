/*
 * Lets the user put a list of files in order, leave some out and name the PDF they are to become;
 * no PDF is written here. The sheet holds the one ordered list of URLs, and the table model reads
 * through to it without a copy. So each change to the list is followed by a model reset, a new
 * selection and a refresh of buttons and summary, in that order. The arrow buttons and row drags
 * both end in `move`. `ask` hands the controls to an alert and passes the final order and name to
 * its callback when the first button is the answer.
 */
#include "Pdf/CombineSheet.h"

#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Media/MediaConverter.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfTools.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

QToolButton* arrowButton(const QString& symbol, const QString& description, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    QIcon icon = Symbols::icon(symbol);
    button->setIcon(icon);
    // A platform without this symbol would show a blank button, so the description stands in as
    // text.
    if (icon.isNull()) button->setText(description);
    button->setAccessibleName(description);
    button->setToolTip(tip);
    button->setAutoRaise(false);
    return button;
}

} // namespace

// --- Rows ---

CombineRows::CombineRows(CombineSheet* sheet) : QAbstractTableModel(sheet), m_sheet(sheet) {}

// The table is flat: a valid parent is a row, and rows have no children. The count comes live from
// the sheet's list.
int CombineRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_sheet->m_urls.size());
}

int CombineRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant CombineRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_sheet->m_urls.size()) return {};
    const QUrl& url = m_sheet->m_urls.at(index.row());
    if (index.column() == 0) {
        if (role == Qt::DisplayRole)
            return QString::number(index.row() + 1) + QStringLiteral(".  ") + FileUrl::lastComponent(url);
        if (role == Qt::DecorationRole) {
            static const QMimeDatabase types;
            const QString name = FileUrl::lastComponent(url);
            // Matched by extension alone, so painting a row doesn't open the file.
            const QMimeType type = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            QIcon icon = QIcon::fromTheme(type.iconName());
            if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
            return icon;
        }
        if (role == Qt::ToolTipRole) return DisplayName::tip(DisplayName::visible(FileUrl::displayPath(url)));
        return {};
    }
    bool bad = false;
    // The same call yields the text and whether it reports a problem, so the red colour can't
    // disagree with the words.
    const QString detail = m_sheet->detail(index.row(), &bad);
    if (role == Qt::DisplayRole || role == CombineSheet::detailRole) return detail;
    if (role == Qt::ForegroundRole) return bad ? QColor(Qt::red) : Theme::secondaryText();
    if (role == Qt::FontRole) return Theme::systemFont(11);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// Only the empty index accepts drops; rows themselves don't. That makes the view offer the gaps
// between rows as targets.
Qt::ItemFlags CombineRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList CombineRows::mimeTypes() const {
    return {QString::fromLatin1(CombineSheet::rowType)};
}

QMimeData* CombineRows::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // The drag carries just the row number as decimal text, which `acceptDrop` parses again. A
    // selected row brings one index for each column, all with the same row, so the first is
    // enough.
    data->setData(QString::fromLatin1(CombineSheet::rowType), QByteArray::number(indexes.first().row()));
    return data;
}

Qt::DropActions CombineRows::supportedDropActions() const {
    return Qt::MoveAction;
}

Qt::DropActions CombineRows::supportedDragActions() const {
    return Qt::MoveAction;
}

bool CombineRows::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const {
    // Between rows only, never onto one.
    return data && data->hasFormat(QString::fromLatin1(CombineSheet::rowType)) && !parent.isValid();
}

bool CombineRows::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) {
    if (parent.isValid()) return false;
    // Below the last row the view gives no row: the gap after it.
    return m_sheet->acceptDrop(data, row < 0 ? int(m_sheet->m_urls.size()) : row);
}

// A reset clears the view's selection without a `selectionChanged` signal, so callers select a row
// and call `refresh()` themselves afterwards.
void CombineRows::reload() {
    beginResetModel();
    endResetModel();
}

// --- The sheet ---

QList<int> CombineSheet::pageCounts(const QList<QUrl>& urls) {
    // Gives one count for each URL in the same order, which the constructor relies on to pair them
    // by position. Anything that isn't a PDF counts as one page.
    QList<int> counts;
    for (const QUrl& url : urls)
        counts.append(MediaConverter::kindOf(url) == u"pdf" ? PdfTools::pageCount(url) : 1);
    return counts;
}

CombineSheet::CombineSheet(const QList<QUrl>& urls) : CombineSheet(urls, pageCounts(urls)) {}

CombineSheet::CombineSheet(const QList<QUrl>& urls, const QList<int>& pages)
    : m_urls(urls), m_rows(new CombineRows(this)) {
    // Kind and page count are keyed by URL, not by row, so reordering the list leaves them valid.
    for (qsizetype i = 0; i < urls.size(); ++i) {
        m_isPdf.insert(urls[i], MediaConverter::kindOf(urls[i]) == u"pdf");
        // `value(i)` gives 0 when the list of counts is too short, and a PDF with 0 pages is then
        // listed as one that can't be read.
        m_pages.insert(urls[i], pages.value(i));
    }

    // Made without a parent, which marks it as still owned by the sheet; the destructor deletes it
    // only in that state.
    m_accessory = new QWidget;
    auto* stack = new QVBoxLayout(m_accessory);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    m_table = new QTableView(m_accessory);
    m_table->setObjectName(QStringLiteral("CombineTable"));
    // Must come before the resize modes, which need both columns to exist, and before the
    // connection below, since `setModel` installs a new selection model.
    m_table->setModel(m_rows);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(26);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->setShowGrid(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDropIndicatorShown(true);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setDefaultDropAction(Qt::MoveAction);
    m_table->setDragDropOverwriteMode(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setAccessibleName(L("Files to combine, in order"));
    // The height is fixed from the starting count and stays the same when files are left out.
    m_table->setFixedSize(400, listHeight(int(urls.size())));
    stack->addWidget(m_table);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { refresh(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_up = arrowButton(QStringLiteral("arrow.up"), QStringLiteral("Move Up"), L("Move up"), m_accessory);
    m_down = arrowButton(QStringLiteral("arrow.down"), QStringLiteral("Move Down"), L("Move down"), m_accessory);
    m_remove = arrowButton(QStringLiteral("minus"), QStringLiteral("Leave Out"), L("Leave this file out"), m_accessory);
    connect(m_up, &QToolButton::clicked, this, &CombineSheet::moveUp);
    connect(m_down, &QToolButton::clicked, this, &CombineSheet::moveDown);
    connect(m_remove, &QToolButton::clicked, this, &CombineSheet::leaveOut);
    m_summary = new QLabel(m_accessory);
    m_summary->setObjectName(QStringLiteral("CombineSummary"));
    m_summary->setFont(Theme::systemFont(11));
    useSecondaryText(m_summary);
    buttons->addWidget(m_up);
    buttons->addWidget(m_down);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_summary);
    buttons->addStretch(1);
    stack->addLayout(buttons);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(new QLabel(L("Save as:"), m_accessory));
    m_name = new QLineEdit(QStringLiteral("Combined"), m_accessory);
    m_name->setObjectName(QStringLiteral("CombineName"));
    m_name->setPlaceholderText(L("Name of the new PDF"));
    m_name->setFixedWidth(300);
    nameRow->addWidget(m_name);
    nameRow->addWidget(new QLabel(L(".pdf"), m_accessory));
    nameRow->addStretch(1);
    stack->addLayout(nameRow);
    m_accessory->adjustSize();

    selectRow(0);
    // Needed even after `selectRow(0)`: with an empty list no selection changes, so the signal
    // wouldn't set the summary and buttons.
    refresh();
}

CombineSheet::~CombineSheet() {
    // Never shown: the controls are still the sheet's.
    if (m_accessory && !m_accessory->parent()) delete m_accessory.data();
}

int CombineSheet::listHeight(int count) {
    // Shows between 3 and 8 rows, and longer lists scroll. Two files give 3 * 28 + 6 = 90, five
    // give 146, twenty give 230.
    return std::min(std::max(count, 3), 8) * 28 + 6;
}

int CombineSheet::selectedRow() const {
    if (!m_table) return -1;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A row outside the list clears the selection instead, which also covers an empty list.
void CombineSheet::selectRow(int row) {
    if (!m_table) return;
    if (row < 0 || row >= m_urls.size()) {
        m_table->clearSelection();
        return;
    }
    m_table->selectRow(row);
    m_table->setCurrentIndex(m_rows->index(row, 0));
}

QString CombineSheet::detail(int row, bool* bad) const {
    if (bad) *bad = false;
    if (row < 0 || row >= m_urls.size()) return {};
    const QUrl& url = m_urls.at(row);
    if (!m_isPdf.value(url)) return L("picture");
    const int pages = m_pages.value(url);
    // Only a positive count is taken as readable; the flag is raised for PDFs alone, never for
    // pictures.
    if (pages > 0) return LN("%n page", "%n pages", pages);
    if (bad) *bad = true;
    return L("can't be read");
}

void CombineSheet::refresh() {
    int pages = 0;
    for (const QUrl& url : std::as_const(m_urls))
        pages += m_pages.value(url);
    const int n = int(m_urls.size());
    if (m_summary)
        m_summary->setText(L("%1, %2", LN("%n file", "%n files", n), LN("%n page", "%n pages", pages)));
    // With three files and the last selected, up and remove are enabled and down is not. With two
    // files remove is off, so the list keeps at least two. With no selection `r` is -1 and all
    // three are off.
    const int r = selectedRow();
    if (m_up) m_up->setEnabled(r > 0);
    if (m_down) m_down->setEnabled(r >= 0 && r < n - 1);
    if (m_remove) m_remove->setEnabled(r >= 0 && n > 2);
    // Null until `ask` adds the button.
    if (m_ok) m_ok->setEnabled(n > 1);
}

// `to` is the index in the list after the file has been taken out. In A, B, C, D, `move(0, 2)`
// leaves B, C, D and inserts at 2, giving B, C, A, D. An invalid `from`, such as -1 for no
// selection, changes nothing; `to` is clamped, so moving the top row up leaves it in place.
void CombineSheet::move(int from, int to) {
    if (from < 0 || from >= m_urls.size()) return;
    const QUrl url = m_urls.takeAt(from);
    const int at = std::clamp(to, 0, int(m_urls.size()));
    m_urls.insert(at, url);
    m_rows->reload();
    selectRow(at);
    if (m_table) m_table->scrollTo(m_rows->index(at, 0));
    refresh();
}

void CombineSheet::moveUp() {
    const int r = selectedRow();
    move(r, r - 1);
}

void CombineSheet::moveDown() {
    const int r = selectedRow();
    move(r, r + 1);
}

void CombineSheet::leaveOut() {
    const int r = selectedRow();
    // Repeats the button's limit of two files, so it holds however the method is called.
    if (r < 0 || r >= m_urls.size() || m_urls.size() <= 2) return;
    m_urls.removeAt(r);
    m_rows->reload();
    // The file that followed takes over the row and the selection; after removing the last of
    // four, row 3, the new last row 2 is selected.
    selectRow(std::min(r, int(m_urls.size()) - 1));
    refresh();
}

bool CombineSheet::acceptDrop(const QMimeData* data, int row) {
    if (!data) return false;
    const QByteArray text = data->data(QString::fromLatin1(rowType));
    if (text.isEmpty()) return false;
    bool ok = false;
    // Text with surrounding spaces is refused rather than trimmed: `ok` then stays false.
    const int source = text.trimmed() == text ? text.toInt(&ok) : 0;
    if (!ok) return false;
    // `row` is a gap counted with the dragged file still in place, while `move` counts without it,
    // so gaps below the source shift by one. Row 0 dropped in gap 3 goes to index 2; row 3 dropped
    // in gap 1 goes to index 1. Gaps 1 and 2 both leave row 1 where it is.
    move(source, row - (source < row ? 1 : 0));
    return true;
}

void CombineSheet::ask(QWidget* window, std::function<void(const QList<QUrl>&, const QString&)> then) {
    auto alert = std::make_shared<PaneAlert>();
    alert->messageText = QStringLiteral("Combine into One PDF");
    alert->symbol = QStringLiteral("doc.on.doc");
    alert->informativeText = QStringLiteral("The pages go in this order, top first. Drag a row, or select it and "
                                            "use the arrows. The originals are kept.");
    alert->accessoryView = m_accessory.data();
    // Added first because the answer is compared with `firstButton`, and before `refresh()` so
    // that its enabled state is set too.
    m_ok = alert->addButton(QStringLiteral("Combine"));
    alert->addButton(QStringLiteral("Cancel"));
    m_rows->reload();
    selectRow(0);
    refresh();
    // The sheet holds itself while the alert is open, since the callback captures a bare `this`.
    // The sheet must therefore already be owned by a `shared_ptr`, or `shared_from_this()` throws.
    m_hold = shared_from_this();
    PdfActions::present(alert, window, [this, then = std::move(then)](int answer) {
        // Keeps the sheet until the answer has been handed over.
        const std::shared_ptr<CombineSheet> self = std::move(m_hold);
        // Any other answer ends without calling `then`; the sheet's hold on itself is released
        // either way.
        if (answer == PaneAlert::firstButton && !m_urls.isEmpty() && then)
            then(m_urls, m_name ? m_name->text() : QStringLiteral("Combined"));
    });
}

} // namespace kestrove
