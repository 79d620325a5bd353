/*
 * Draws a rename plan as table rows and passes names typed by the user back to the model. setPlan
 * stores the plan, clears the table and fills it again entry by entry, recording for each entry
 * its URL, its name row and its line row in three parallel lists. edited uses those lists to trace
 * a changed cell back to a URL and queues the text as that file's suggestion. A change of
 * appearance sends the stored plan through setPlan again. m_filling is set during a rebuild, so
 * that cells written by the code are not taken for edits.
 */
#include "Tools/Rename/RenamePreviewTable.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kestrove {

namespace {

enum Column { currentColumn = 0, arrowColumn = 1, newColumn = 2 };

// The item's own icon, as the file views draw it: a folder's (its style's or
// a special folder's) for a folder, its type's for a file. Read from the URL
// alone (a folder's ends in "/"), with no disk access.
QIcon iconFor(const QUrl& url) {
    FileItem item;
    item.parent = FileUrl::parent(url);
    item.name = FileUrl::lastComponent(url);
    if (FileUrl::isDirectoryUrl(url)) item.kind = FileItem::Kind::folder;
    return Format::icon(item);
}

QLabel* headerLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = Theme::systemFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    label->setFont(font);
    useSecondaryText(label);
    return label;
}

} // namespace

// The problem is tested first, so an entry that has one is drawn as a problem even when its name
// would stay the same.
RenamePreviewTable::NameLook RenamePreviewTable::look(const RenamePlan::Entry& entry) {
    if (entry.problem) return {NameLook::Tone::problem, false};
    if (!entry.changes()) return {NameLook::Tone::secondary, false};
    return {NameLook::Tone::primary, true};
}

RenamePreviewTable::RenamePreviewTable(BulkRenameModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("RenamePreviewTable"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 7, 12, 7);
    header->setSpacing(0);
    header->addWidget(headerLabel(L("Current name"), this), 1);
    // The same 28 pixels as the fixed arrow column below. The two labels share the remaining width
    // equally, as the two stretched name columns do, so change both numbers together.
    header->addSpacing(28);
    m_newHeader = headerLabel(QString(), this);
    m_newHeader->setObjectName(QStringLiteral("RenamePreviewNewHeader"));
    header->addWidget(m_newHeader, 1);
    column->addLayout(header);

    auto* divider = new ColorView(this);
    divider->setColor(Theme::Role::hairline);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("RenamePreviewRows"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::ClickFocus);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setIconSize(QSize(16, 16));
    // These triggers act only on items that carry the editable flag. setPlan gives it to the new
    // names in the AI mode, so in other modes no click or key opens an editor.
    m_table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_table->horizontalHeader()->setSectionResizeMode(currentColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(arrowColumn, QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(newColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(arrowColumn, 28);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(m_table, 1);

    // The signal also comes for cells that setPlan writes, which is why edited looks at m_filling
    // first.
    connect(m_table, &QTableWidget::itemChanged, this, &RenamePreviewTable::edited);
    // A click on a new name in the AI mode starts editing it.
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int col) {
        if (col != newColumn) return;
        if (QTableWidgetItem* item = m_table->item(row, col); item && (item->flags() & Qt::ItemIsEditable))
            m_table->editItem(item);
    });
    // The stripes and tints are the scheme's: a new scheme draws the rows again.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { setPlan(RenamePlan(m_plan)); });
}

// The header text is set before the early return below, so it follows the mode even when the rows
// are left alone.
void RenamePreviewTable::setPlan(const RenamePlan& plan) {
    const bool ai = m_model->mode == BulkRenameModel::Mode::ai;
    m_newHeader->setText(ai ? L("New name (click to edit)") : L("New name"));
    // A name being typed stays in its editor until the user leaves it.
    const QWidget* focus = QApplication::focusWidget();
    // Focus on a widget inside the table is taken as an open editor, which a rebuild would destroy
    // along with the text typed so far. The return comes before m_plan is assigned, so the stored
    // plan, the rows and the index lists still belong together.
    if (focus && focus != m_table && m_table->isAncestorOf(focus)) return;

    // The appearance handler passes a temporary copy of m_plan, so the plan read below and the
    // member written here are separate objects.
    m_plan = plan;
    // Without this flag each new name put into the table would raise itemChanged and be sent to
    // the model as if the user had typed it.
    m_filling = true;
    m_table->clearContents();
    m_urls.clear();
    m_nameRows.clear();
    m_lineRows.clear();
    // A problem and a note share one extra line, so an entry takes two rows at most: three
    // entries, one of them with a note, need 4 rows.
    int rows = 0;
    for (const RenamePlan::Entry& entry : plan.entries)
        rows += (entry.problem || entry.note) ? 2 : 1;
    // Spans belong to row numbers, not to items, and clearContents leaves them in place. One kept
    // from the last plan would merge the cells of a name row that now sits there.
    m_table->clearSpans();
    m_table->setRowCount(rows);

    const QColor red = PageNotice::color(PageNotice::Tone::bad);
    // Every other row in the palette's alternate background, so the names
    // keep their contrast in either scheme.
    const QColor stripe = m_table->palette().color(QPalette::AlternateBase);
    const QIcon arrow = Symbols::icon(QStringLiteral("arrow.right"));
    int row = 0;
    for (qsizetype index = 0; index < plan.entries.size(); ++index) {
        const RenamePlan::Entry& entry = plan.entries[index];
        // Each pass appends exactly once to m_urls, m_nameRows and m_lineRows, so one entry index
        // is valid in all three.
        m_urls.append(entry.url);
        // The stripe follows position; a problem tints the row red over it.
        QBrush background = (index % 2 == 1) ? QBrush(stripe) : QBrush();
        if (entry.problem) {
            QColor tint = red;
            tint.setAlphaF(0.08f);
            // An item has a single background brush, so on a striped row the red is mixed into the
            // stripe by hand. A stripe component of 0.95 and a red one of 0.2 give 0.874 + 0.016 =
            // 0.89, and the larger alpha keeps an opaque stripe opaque. On a plain row the red
            // stays translucent over the table's base.
            background = index % 2 == 1
                             ? QBrush(QColor::fromRgbF(stripe.redF() * 0.92f + tint.redF() * 0.08f,
                                                       stripe.greenF() * 0.92f + tint.greenF() * 0.08f,
                                                       stripe.blueF() * 0.92f + tint.blueF() * 0.08f,
                                                       std::max(stripe.alphaF(), 0.08f)))
                             : QBrush(tint);
        }

        // Names show their control and direction characters as marks, and a
        // tip is never markup. A suggestion being edited keeps its own text.
        const QString current = FileUrl::lastComponent(entry.url);
        auto* name = new QTableWidgetItem(iconFor(entry.url), DisplayName::visible(current));
        name->setFlags(Qt::ItemIsEnabled);
        name->setToolTip(Qt::convertFromPlainText(DisplayName::visible(current), Qt::WhiteSpaceNoWrap));
        auto* arrowItem = new QTableWidgetItem(arrow, QString());
        arrowItem->setFlags(Qt::ItemIsEnabled);
        // In the AI mode the cell holds the suggestion unaltered, because edited sends the cell's
        // text back as it stands: marks put in by DisplayName::visible would become part of the
        // name.
        const QString shown = ai ? m_model->suggestion(entry.url) : DisplayName::visible(entry.newName);
        auto* next = new QTableWidgetItem(shown);
        next->setToolTip(Qt::convertFromPlainText(DisplayName::visible(shown), Qt::WhiteSpaceNoWrap));
        const NameLook style = look(entry);
        if (ai) {
            next->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
            if (entry.problem) next->setForeground(red);
        } else {
            next->setFlags(Qt::ItemIsEnabled);
            if (style.tone == NameLook::Tone::problem) next->setForeground(red);
            if (style.tone == NameLook::Tone::secondary) next->setForeground(Theme::secondaryText());
            if (style.medium) next->setFont(Theme::systemFont(13, QFont::Medium));
        }
        for (QTableWidgetItem* item : {name, arrowItem, next})
            item->setBackground(background);
        m_table->setItem(row, currentColumn, name);
        m_table->setItem(row, arrowColumn, arrowItem);
        m_table->setItem(row, newColumn, next);
        // Rows and entries drift apart with each extra line. For three entries where the second
        // has a note, the name rows are 0, 1 and 3 and the line rows -1, 2 and -1.
        m_nameRows.append(row);
        ++row;

        if (entry.problem || entry.note) {
            auto* line =
                new QTableWidgetItem(DisplayName::quoted(entry.problem ? *entry.problem : *entry.note));
            line->setFlags(Qt::ItemIsEnabled);
            line->setFont(Theme::systemFont(11));
            line->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->setForeground(entry.problem ? red : Theme::secondaryText());
            line->setBackground(background);
            line->setToolTip(DisplayName::tip(line->text()));
            // The message takes the width of all three columns. Its item sits in column 0 without
            // the editable flag, so it can't be changed in place.
            m_table->setSpan(row, 0, 1, 3);
            m_table->setItem(row, 0, line);
            m_lineRows.append(row);
            ++row;
        } else {
            m_lineRows.append(-1);
        }
    }
    m_filling = false;
}

// Runs for a cell the user has changed. The URL and the text are copied into the queued call,
// since the item and m_urls may have been replaced by the time it runs.
void RenamePreviewTable::edited(QTableWidgetItem* item) {
    if (m_filling || item->column() != newColumn) return;
    // Finds the entry by its table row: with name rows 0, 1 and 3, row 3 is entry 2. A row that
    // holds a problem or note is not in the list and gives -1.
    const qsizetype entry = m_nameRows.indexOf(item->row());
    if (entry < 0 || entry >= m_urls.size()) return;
    // The table is rebuilt from the model's change: not inside the item's own signal.
    QMetaObject::invokeMethod(
        this, [this, url = m_urls[entry], text = item->text()] { m_model->setSuggestion(url, text); },
        Qt::QueuedConnection);
}

} // namespace kestrove
