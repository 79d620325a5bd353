/*
 * Lists the measured folders with their size and change, above a chart of one folder over time.
 * Clicks on a span or the measure button only tell the centre, whose `changed` signal leads back
 * to refresh; that fills the list anew and ends with refreshChart. The choice is kept as a folder
 * path in m_selected rather than as a row, so it outlives the rebuilding of the list. The centre
 * is held by a QPointer and tested for null before use, so the page can stay open without one.
 */
#include "Housekeeping/DiskGrowthView.h"

#include "Design/Appearance.h"
#include "Design/FittingLabel.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/LocaleDates.h"
#include "Housekeeping/DiskGrowthCenter.h"
#include "Housekeeping/SizeChart.h"
#include "Support/DisplayName.h"
#include "Support/Reveal.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// Keeps the folder's whole path on its list item; selecting, revealing and charting go by this
// path, since the row shows just the last part of it.
constexpr int pathRole = Qt::UserRole + 1;

QLabel* coloured(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Folder names are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // An invalid colour leaves the label the palette it has.
    if (colour.isValid()) {
        // In the list a label takes the view's text role, not the window's.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        label->setPalette(palette);
    }
    return label;
}

// Growth is orange and shrinking green: 3 GB then and 5 GB now gives orange, the reverse green. A
// folder with no earlier size, or the same one, gets the secondary text colour.
QColor changeColour(const std::optional<int64_t>& then, int64_t now) {
    if (!then || now == *then) return Theme::secondaryText();
    return now > *then ? QColor(0xff, 0x95, 0x00) : QColor(0x34, 0xc7, 0x59);
}

QString lastComponent(const QString& path) {
    // Encodes the path back to file name bytes, the reverse of the decoding done when the folder
    // was measured, before taking its last part.
    return FileUrl::lastComponent(FileUrl::fromPath(FileName::encode(path), true));
}

} // namespace

DiskGrowthView::DiskGrowthView(DiskGrowthCenter* center, QWidget* parent) : QWidget(parent), m_center(center) {
    setObjectName(QStringLiteral("diskGrowthPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 4, 22, 18);
    column->setSpacing(14);

    auto* headerRow = new QHBoxLayout;
    m_header = new ToolHeader(QStringLiteral("What Grew"), QString(), this);
    headerRow->addWidget(m_header, 1);
    auto* spans = new QWidget(this);
    spans->setFixedWidth(220);
    auto* spansRow = new QHBoxLayout(spans);
    spansRow->setContentsMargins(0, 0, 0, 0);
    spansRow->setSpacing(0);
    m_spans = new QButtonGroup(this);
    // The number of days doubles as the button's id, so a click hands setDays its value directly
    // and refresh finds the button to check by the centre's days().
    for (const auto& [title, days] : {std::pair{"Week", 7}, std::pair{"Month", 30}, std::pair{"Year", 365}}) {
        auto* button = new QPushButton(QString::fromLatin1(title), spans);
        button->setCheckable(true);
        button->setChecked(center && center->days() == days);
        spansRow->addWidget(button);
        m_spans->addButton(button, days);
    }
    // idClicked comes from clicks, not from setChecked, so refresh can check a button without
    // setting off another setDays.
    connect(m_spans, &QButtonGroup::idClicked, this, [this](int days) {
        if (m_center) m_center->setDays(days);
    });
    headerRow->addWidget(spans, 0, Qt::AlignBottom);
    m_measure = new QToolButton(this);
    m_measure->setObjectName(QStringLiteral("diskGrowthMeasure"));
    m_measure->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    m_measure->setToolTip(QStringLiteral("Measure now"));
    m_measure->setAutoRaise(true);
    connect(m_measure, &QToolButton::clicked, this, [this] {
        if (m_center) m_center->measure();
    });
    headerRow->addWidget(m_measure, 0, Qt::AlignBottom);
    m_busy = new QLabel(QStringLiteral("\u2026"), this);
    headerRow->addWidget(m_busy, 0, Qt::AlignBottom);
    column->addLayout(headerRow);

    m_body = new QStackedWidget(this);
    m_empty = coloured(QString(), Theme::secondaryText(), m_body);
    m_empty->setObjectName(QStringLiteral("diskGrowthEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    // This is page 0 of the stack and the list page added below is page 1; refresh switches
    // between them by these numbers, so the order of adding matters.
    m_body->addWidget(m_empty);

    auto* listPage = new QWidget(m_body);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    m_list = new QListWidget(listPage);
    m_list->setObjectName(QStringLiteral("diskGrowthList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setResizeMode(QListView::Adjust);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        // With nothing selected the path is cleared, and the chart falls back to the folder of the
        // first row.
        m_selected = selected.isEmpty() ? std::nullopt
                                        : std::optional<QString>(selected.first()->data(pathRole).toString());
        refreshChart();
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [](QListWidgetItem* item) {
        Reveal::reveal(FileUrl::fromPath(FileName::encode(item->data(pathRole).toString()), true));
    });
    listColumn->addWidget(m_list, 1);
    // A long folder name is shortened in the middle rather than widen the page.
    m_caption = new FittingLabel(Qt::ElideMiddle, true, listPage);
    m_caption->setTextFormat(Qt::PlainText);
    useSecondaryText(m_caption);
    m_caption->setObjectName(QStringLiteral("diskGrowthCaption"));
    QFont captionFont = m_caption->font();
    captionFont.setPointSizeF(12);
    captionFont.setWeight(QFont::DemiBold);
    m_caption->setFont(captionFont);
    listColumn->addWidget(m_caption);
    // Without the charts module the chart stays an empty, hidden widget.
    SizeChart::Maker* charts = SizeChart::maker();
    m_chart = charts ? charts->create(listPage) : new QWidget(listPage);
    m_chart->setObjectName(QStringLiteral("diskGrowthChart"));
    m_chart->setFixedHeight(140);
    listColumn->addWidget(m_chart);
    // The chart is drawn in the scheme it was made in: a switch draws it anew.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { refreshChart(); });
    m_body->addWidget(listPage);
    column->addWidget(m_body, 1);

    if (m_center) connect(m_center, &DiskGrowthCenter::changed, this, &DiskGrowthView::refresh);
    // The centre may have loaded its history long before the page was made, and then no `changed`
    // is on its way to fill it.
    refresh();
}

QString DiskGrowthView::subtitle() const {
    if (!m_center) return {};
    const std::optional<Date> from = m_center->history().comparedFrom(m_center->days());
    if (!from)
        return QStringLiteral("The folders in your home folder, measured once a day. Come back tomorrow to see "
                              "what changed.");
    // The moment is turned to local time before its day is taken: 23:30 UTC is already the next
    // day one hour further east.
    return QStringLiteral(
               "Change since %1. Measured once a day; hidden folders such as ~/.cache and ~/.local/share "
               "aren't measured.")
        .arg(LocaleDates::day(from->toDateTime().toLocalTime().date(), "dMMMy"));
}

// Selecting a row emits itemSelectionChanged, whose handler also writes m_selected and draws the
// chart. The refreshChart at the end serves the calls that change no row, such as one for a path
// that is already selected or not in the list.
void DiskGrowthView::select(const std::optional<QString>& path) {
    m_selected = path;
    for (int row = 0; row < m_list->count(); ++row)
        m_list->item(row)->setSelected(path && m_list->item(row)->data(pathRole).toString() == *path);
    refreshChart();
}

void DiskGrowthView::refresh() {
    if (!m_center) return;
    m_header->subtitleLabel()->setText(subtitle());
    const bool busy = m_center->measuring();
    m_measure->setVisible(!busy);
    m_busy->setVisible(busy);
    // setDays takes any number; for one other than 7, 30 or 365 there is no such button and the
    // checked one stays.
    if (QAbstractButton* span = m_spans->button(m_center->days())) span->setChecked(true);

    const QList<SizeHistory::Change> changes = m_center->history().changes(m_center->days());
    if (changes.isEmpty()) {
        // A first measurement emits `changed` before it has a reading, which shows the busy text;
        // the `changed` after its reading was added brings the list.
        m_empty->setText(busy ? QStringLiteral("Measuring your folders for the first time\u2026")
                              : QStringLiteral("No readings yet."));
        m_body->setCurrentIndex(0);
        return;
    }
    m_body->setCurrentIndex(1);
    const qsizetype readings = m_center->history().readings().size();
    // Clearing the list would otherwise reach the selection handler, which would set m_selected to
    // none before the chosen row is made again. The blocker lasts to the end of the method, so the
    // chart is refreshed by an explicit call.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const SizeHistory::Change& change : changes) {
        // Made with the list as parent, the item is appended to it, so the rows keep the order of
        // `changes` and refreshChart's first change is the first row.
        auto* item = new QListWidgetItem(m_list);
        item->setData(pathRole, change.path);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 3, 6, 3);
        auto* icon = new QLabel(row);
        icon->setPixmap(Symbols::icon(QStringLiteral("folder")).pixmap(22, 22));
        layout->addWidget(icon);
        // A long name is shortened in the middle to the row's width; the whole name is its help.
        auto* name = new FittingLabel(Qt::ElideMiddle, false, row);
        name->setObjectName(QStringLiteral("diskGrowthName"));
        name->setTextFormat(Qt::PlainText);
        name->setWholeText(DisplayName::visible(lastComponent(change.path)));
        // Made from the text just set, so it must follow setWholeText.
        name->setToolTip(DisplayName::tip(name->wholeText()));
        QFont nameFont = name->font();
        nameFont.setPointSizeF(13);
        nameFont.setWeight(QFont::Medium);
        name->setFont(nameFont);
        layout->addWidget(name, 1);
        layout->addWidget(coloured(DiskGrowthCenter::sizeText(change.now), Theme::secondaryText(), row));
        QLabel* delta = coloured(DiskGrowthCenter::changeText(change.delta(), readings),
                                 changeColour(change.then, change.now), row);
        delta->setObjectName(QStringLiteral("diskGrowthChange"));
        QFont deltaFont = delta->font();
        deltaFont.setPointSizeF(13);
        deltaFont.setWeight(QFont::DemiBold);
        delta->setFont(deltaFont);
        // Each row has a layout of its own; a fixed width is what lines the changes and the sizes
        // beside them up from row to row.
        delta->setFixedWidth(110);
        delta->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(delta);
        // As wide as the row must be, no wider: the list gives it the rest of its width.
        item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
        // The list takes over the row widget, which was made without a parent, and its labels go
        // with it when the list is cleared.
        m_list->setItemWidget(item, row);
        // The items are new, so the selection is put back by path. If the folder is no longer
        // listed, no row is selected but m_selected keeps its path.
        if (m_selected && *m_selected == change.path) item->setSelected(true);
    }
    refreshChart();
}

void DiskGrowthView::refreshChart() {
    if (!m_center) return;
    const QList<SizeHistory::Change> changes = m_center->history().changes(m_center->days());
    std::optional<QString> path = m_selected;
    if (!path && !changes.isEmpty()) path = changes.first().path;
    const QList<std::pair<Date, int64_t>> points =
        path ? m_center->history().series(*path) : QList<std::pair<Date, int64_t>>{};
    // One point makes no line, so a single reading hides both caption and chart. The test also
    // covers the code after the return: without a path there are no points, so *path holds a value
    // there, and maker() isn't null.
    const bool shown = points.size() >= 2 && SizeChart::maker();
    m_caption->setVisible(shown);
    m_chart->setVisible(shown);
    if (!shown) return;
    m_caption->setWholeText(
        DisplayName::quoted(QStringLiteral("\u201c%1\u201d over time").arg(lastComponent(*path))));

    QList<QPointF> series;
    // Time goes in as milliseconds since the epoch and size in units of a billion bytes:
    // 2,500,000,000 bytes become 2.5.
    for (const auto& [date, bytes] : points)
        series.append(QPointF(double(date.toDateTime().toMSecsSinceEpoch()), double(bytes) / 1e9));
    SizeChart::maker()->show(m_chart, series, Theme::accent());
}

} // namespace kestrove
