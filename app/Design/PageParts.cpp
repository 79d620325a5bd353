/*
 * Builds the widgets and layouts that pages and modal sheets are put together from, and paints the
 * cards, tiles and notices among them by hand. The composite widgets make their children in the
 * constructor, and several hand out an inner layout for the caller to fill. Paint handlers look
 * their colours up anew each time, while useSecondaryText() rewrites a label's palette whenever
 * the appearance changes. Three parts work out geometry from the width they get: WrappingRow picks
 * its direction, ColumnFill sizes one table column from the others, and PageColumn centres a
 * fixed-width column through a left margin.
 */
#include "Design/PageParts.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/Symbols.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>

namespace kestrove {

WrappingRow::WrappingRow(int leadRoom, QWidget* parent)
    : QBoxLayout(QBoxLayout::LeftToRight, parent), m_leadRoom(leadRoom) {}

// Item 0 is the block and the items after it are the controls. The answer comes from size hints
// and the given width, not from the present direction, so a row that has just wrapped doesn't flip
// back at the same width.
bool WrappingRow::under(int width) const {
    // A hidden block needs no room.
    if (count() == 0 || itemAt(0)->isEmpty()) return false;
    int controls = 0;
    // One spacing goes with each control, so the gap between the block and the first control is
    // counted too.
    for (int i = 1; i < count(); ++i)
        controls += itemAt(i)->sizeHint().width() + spacing();
    const QMargins margins = contentsMargins();
    // With no margins, a leadRoom of 300 and two controls of 100 spaced by 10, the controls take
    // 220: a width of 500 leaves 280 and they go under, while 520 leaves exactly 300 and they stay
    // beside.
    return width - margins.left() - margins.right() - controls < m_leadRoom;
}

void WrappingRow::setGeometry(const QRect& rect) {
    const bool below = under(rect.width());
    // Acts only when the direction changes. A second pass while stacked would otherwise save the
    // left alignments set below over the original ones in m_beside.
    if (below != (direction() == QBoxLayout::TopToBottom)) {
        if (!below) {
            // m_beside starts at the first control, hence i - 1. A control added while the row was
            // stacked has no saved entry and keeps the alignment it has.
            for (int i = 1; i < count() && i - 1 < m_beside.size(); ++i)
                itemAt(i)->setAlignment(m_beside.at(i - 1));
        } else {
            m_beside.clear();
            for (int i = 1; i < count(); ++i) {
                m_beside.append(itemAt(i)->alignment());
                itemAt(i)->setAlignment(Qt::AlignLeft);
            }
        }
        setDirection(below ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    }
    // The base class does the placing, so the direction and alignments have to be settled before
    // this call.
    QBoxLayout::setGeometry(rect);
}

QSize WrappingRow::minimumSize() const {
    // The narrowest it can be is with the controls under the block; as tall
    // as it is laid out now.
    const bool stacked = direction() == QBoxLayout::TopToBottom;
    int width = 0;
    int height = 0;
    for (int i = 0; i < count(); ++i) {
        const QSize item = itemAt(i)->minimumSize();
        // The widest single item, not the sum: a parent may then shrink the row below what side by
        // side needs, which is what lets setGeometry() see a width at which it wraps.
        width = std::max(width, item.width());
        // A block 40 high and a control 30 high with a spacing of 8 give 78 when stacked and 40
        // when side by side.
        height = stacked ? height + item.height() + (i ? spacing() : 0) : std::max(height, item.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

ColorView* hairline(QWidget* parent) {
    auto* line = new ColorView(parent);
    line->setColor(Theme::Role::hairline);
    line->setFixedHeight(1);
    return line;
}

// Only the hairline is put in the column here. The returned bar has no parent yet, so the caller
// still has to add it to a layout.
QHBoxLayout* addFooter(QVBoxLayout* column, QWidget* parent) {
    column->addWidget(hairline(parent));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 12, 20, 12);
    bar->setSpacing(10);
    return bar;
}

namespace {

// Keeps one column of a table as wide as the rest of its viewport.
class ColumnFill final : public QObject {
public:
    // The table is the parent, so the filler lives exactly as long as the table does unless
    // something deletes it sooner.
    ColumnFill(QTableView* table, int column, int minimum)
        : QObject(table), m_table(table), m_column(column), m_minimum(minimum) {
        // The viewport is watched, not the table, because its width also changes when a vertical
        // scroll bar comes or goes.
        table->viewport()->installEventFilter(this);
        // fit() itself resizes m_column, which emits this signal again; skipping that section
        // stops the recursion. It also means a width the user drags for that column stays until
        // the next fit.
        connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
            if (section != m_column) fit();
        });
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The viewport already has its new size when this event arrives. The event is then passed
        // on, so the table still lays itself out.
        if (event->type() == QEvent::Resize) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        QHeaderView* header = m_table->horizontalHeader();
        // A table without a model has no sections yet; nothing happens until a later resize calls
        // again.
        if (m_column >= header->count()) return;
        int others = 0;
        for (int section = 0; section < header->count(); ++section)
            if (section != m_column && !header->isSectionHidden(section))
                others += header->sectionSize(section);
        // With a viewport of 600, other columns of 250 and a minimum of 120, the column gets 350.
        // At a viewport of 300 only 50 is left, so it gets 120 and the table is 370 wide in all.
        header->resizeSection(m_column, std::max(m_minimum, m_table->viewport()->width() - others));
    }

    QTableView* m_table;
    int m_column;
    int m_minimum;
};

} // namespace

void fillWidthWithColumn(QTableView* table, int column, int minimum) {
    new ColumnFill(table, column, minimum);
}

QProgressBar* busyBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // Equal minimum and maximum of zero make Qt draw a moving busy indicator instead of a share of
    // progress.
    bar->setRange(0, 0);
    bar->setFixedWidth(60);
    bar->setTextVisible(false);
    // An explicit hide keeps the bar out of sight when its parent is shown; the caller has to show
    // it.
    bar->hide();
    return bar;
}

void useSecondaryText(QLabel* label) {
    const auto apply = [label] {
        // Both roles: a label in a list's row draws with the view's text role.
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Theme::secondaryText());
        pal.setColor(QPalette::Text, Theme::secondaryText());
        label->setPalette(pal);
    };
    apply();
    // The label is the connection's context object, so the connection ends with it and the
    // captured pointer is not used after the label is gone.
    QObject::connect(&Appearance::shared(), &Appearance::changed, label, apply);
}

namespace {

// A tinted symbol at a size, for labels.
QPixmap tinted(const QString& symbol, const QColor& color, int size, qreal scale) {
    return HeaderPalette::tinted(Symbols::icon(symbol), color, size, scale);
}

// The header's tile: a gradient from the tint at 85% to the tint, a white symbol.
class HeaderTile : public QWidget {
public:
    HeaderTile(QString symbol, Theme::DynamicColor tint, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_tint(std::move(tint)) {
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Resolved at each paint, not stored as a plain colour, so the tile takes whatever the
        // tint stands for at that moment.
        const QColor tint = m_tint.resolve();
        QColor top = tint;
        // Scales the tint's own alpha: an opaque tint starts at 0.85, a half-transparent one at
        // 0.425.
        top.setAlphaF(tint.alphaF() * 0.85f);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, top);
        fill.setColorAt(1, tint);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(shape, fill);
        const QPixmap glyph = tinted(m_symbol, Qt::white, 19, devicePixelRatioF());
        if (!glyph.isNull()) {
            // Pixmap sizes are in device pixels, so they are divided back to logical units before
            // centring. A glyph 38 pixels wide at a ratio of 2 is 19 wide and starts at (44 - 19)
            // / 2 = 12.5.
            const QSizeF natural = QSizeF(glyph.size()) / glyph.devicePixelRatio();
            p.drawPixmap(
                QRectF(QPointF((width() - natural.width()) / 2, (height() - natural.height()) / 2), natural),
                glyph, glyph.rect());
        }
    }

private:
    QString m_symbol;
    Theme::DynamicColor m_tint;
};

} // namespace

ModalHeader::ModalHeader(const QString& symbol, const Theme::DynamicColor& tint, const QString& title,
                         const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new HeaderTile(symbol, tint, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // Either may quote a folder's name: neither is read as markup.
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::systemFont(17, QFont::DemiBold));
    column->addWidget(m_title);
    // Only a missing value leaves the label out; an empty string still makes one.
    if (subtitle) {
        m_subtitle = new QLabel(*subtitle, this);
        m_subtitle->setTextFormat(Qt::PlainText);
        m_subtitle->setFont(Theme::systemFont(12.5));
        m_subtitle->setWordWrap(true);
        useSecondaryText(m_subtitle);
        column->addWidget(m_subtitle);
    }
    // The stretch gives the text all the width beyond the tile, and the subtitle wraps within it.
    row->addLayout(column, 1);
}

ModalCard::ModalCard(QWidget* parent) : QWidget(parent) {
    m_content = new QVBoxLayout(this);
    // No margins, so rows and their dividers can reach the card's edge; ModalRow brings its own
    // insets.
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
}

void ModalCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(shape, Theme::panel());
    p.setPen(QPen(Theme::cardBorder(), 0.5));
    // A pen is centred on its path, so half of the 0.5 line would fall outside the widget. Moving
    // the path in by 0.25 keeps it whole, and the radius shrinks by the same amount, 12 to 11.75,
    // to stay concentric with the fill.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 11.75, 11.75);
}

namespace {

// A row's label takes a click for its control, as a form's label does on the
// desktop: the caret goes to the row's field, a switch flips.
class ModalRowLabel : public QLabel {
public:
    ModalRowLabel(const QString& text, QWidget* control, QWidget* parent) : QLabel(text, parent), m_control(control) {}

protected:
    // Tries the control as a field, then a field anywhere inside it, then the control as a button.
    // The first match ends the search, so a composite control with a field and a button gets the
    // caret and no button press.
    void mousePressEvent(QMouseEvent* event) override {
        QLabel::mousePressEvent(event);
        if (!m_control || event->button() != Qt::LeftButton) return;
        if (auto* field = qobject_cast<QLineEdit*>(m_control.data())) {
            field->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (auto* field = m_control->findChild<QLineEdit*>()) {
            field->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(m_control.data()); button && button->isEnabled()) {
            button->setFocus(Qt::MouseFocusReason);
            // A plain push button only takes the focus: clicking the label doesn't set off its
            // action.
            if (button->isCheckable()) button->click();
        }
    }

private:
    // A guarded pointer, because the control can be destroyed before the label; it then reads as
    // null and clicks do nothing more.
    QPointer<QWidget> m_control;
};

} // namespace

ModalRow::ModalRow(const QString& label, bool divider, QWidget* control, QWidget* parent)
    : QWidget(parent), m_control(control) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* rowHolder = new QWidget(this);
    // The minimum height applies to the holder alone, so the divider adds its pixel below it.
    rowHolder->setMinimumHeight(40);
    auto* row = new QHBoxLayout(rowHolder);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);
    m_label = new ModalRowLabel(label, control, rowHolder);
    // With a buddy set, QLabel reads an ampersand in the text as a shortcut mark.
    if (control) m_label->setBuddy(control);
    m_label->setFont(Theme::systemFont(13));
    m_label->setFixedWidth(labelWidth);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    if (control) {
        control->setParent(rowHolder);
        // A text field (alone or with a button beside it) takes the whole
        // room beside the label, its text at the right, so a click anywhere
        // there puts the caret in it; other controls keep their own size at
        // the right.
        const bool field = qobject_cast<QLineEdit*>(control) ||
                           control->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        // Without a horizontal flag the layout stretches the control across its cell; AlignRight
        // would hold it to its size hint. Only a direct child counts as a field here, so a control
        // with one nested deeper stays at its own size.
        const Qt::Alignment align = field ? Qt::AlignVCenter : Qt::AlignVCenter | Qt::AlignRight;
        row->addWidget(control, 1, align);
    } else {
        row->addStretch(1);
    }
    column->addWidget(rowHolder);
    if (divider) {
        auto* line = new QHBoxLayout;
        // The same left inset as the row, so the line starts under the label's text and runs to
        // the card's right edge.
        line->setContentsMargins(14, 0, 0, 0);
        m_divider = new ColorView(this);
        m_divider->setColor(Theme::Role::hairline);
        m_divider->setFixedHeight(1);
        line->addWidget(m_divider);
        column->addLayout(line);
    }
}

ModalTextField::ModalTextField(const QString& prompt, bool secure, bool monospaced, QWidget* parent)
    : QLineEdit(parent) {
    setFrame(false);
    setPlaceholderText(prompt);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = Theme::systemFont(13);
    // The comma keeps both calls under the one condition. The style hint lets Qt choose another
    // fixed-pitch font if the named family isn't found.
    if (monospaced) font.setFamilies({QStringLiteral("monospace")}), font.setStyleHint(QFont::Monospace);
    setFont(font);
    if (secure) setEchoMode(QLineEdit::Password);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    // A transparent base lets the card behind the field show through.
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
}

ModalFooter::ModalFooter(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new ColorView(this);
    line->setColor(Theme::Role::hairline);
    line->setFixedHeight(1);
    column->addWidget(line);
    auto* strip = new ColorView(this);
    strip->setColor(Theme::dynamic(QColor::fromRgbF(0xF5 / 255.f, 0xF5 / 255.f, 0xF7 / 255.f, 0.7f),
                                   QColor::fromRgbF(0, 0, 0, 0.18f)));
    // The layout belongs to the strip, not the footer, so the caller's buttons become the strip's
    // children and sit over its tint.
    m_content = new QHBoxLayout(strip);
    m_content->setContentsMargins(24, 14, 24, 14);
    m_content->setSpacing(8);
    column->addWidget(strip);
}

PageColumn::PageColumn(int maxWidth, QWidget* parent) : QScrollArea(parent), m_maxWidth(maxWidth) {
    setFrameShape(QFrame::NoFrame);
    // The scroll area keeps the holder as wide as the viewport, which placeColumn() relies on when
    // it turns the column's x into a margin.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_holder = new QWidget;
    m_holder->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_column = new QWidget(m_holder);
    m_content = new QVBoxLayout(m_column);
    m_content->setContentsMargins(28, 8, 28, 28);
    m_content->setSpacing(18);
    // The column is as tall as its parts at its width (wrapped text taller
    // than its size hint included), at the top of the page.
    row->addWidget(m_column, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addStretch(1);
    setWidget(m_holder);
    viewport()->setAutoFillBackground(false);
    placeColumn();
}

// A viewport of 1000 with a maximum of 720 gives x 140 and width 720; a viewport of 500 gives x 0
// and width 500. Negative input ends as zero, so setFixedWidth() isn't handed a negative width.
std::pair<int, int> PageColumn::columnSpan(int viewportWidth, int maxWidth) {
    const int width = std::max(0, std::min(viewportWidth, maxWidth));
    return {std::max(0, (viewportWidth - width) / 2), width};
}

void PageColumn::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeColumn();
}

void PageColumn::placeColumn() {
    // The viewport's width leaves out the vertical scroll bar. When that bar appears or goes, the
    // viewport's resize arrives through resizeEvent() and the column is placed again.
    const auto [x, width] = columnSpan(viewport()->width(), m_maxWidth);
    m_column->setFixedWidth(width);
    // Only the left side gets a margin; the stretch after the column takes up what remains on the
    // right.
    static_cast<QBoxLayout*>(m_holder->layout())->setContentsMargins(x, 0, 0, 0);
}

PageCard::PageCard(int padding, QWidget* parent) : QWidget(parent) {
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(padding, padding, padding, padding);
    m_content->setSpacing(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PageCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(shape, Theme::panel());
}

// Upper-casing happens once, here; text set later through setText() shows as given.
PageSectionTitle::PageSectionTitle(const QString& title, QWidget* parent) : QLabel(title.toUpper(), parent) {
    QFont font = Theme::systemFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setFont(font);
    useSecondaryText(this);
}

PageNotice::PageNotice(Tone tone, const QString& text, QWidget* parent) : QWidget(parent), m_tone(tone) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* mark = new QLabel(this);
    mark->setPixmap(tinted(symbol(tone), color(tone), 16, devicePixelRatioF()));
    mark->setFixedSize(16, 16);
    row->addWidget(mark, 0, Qt::AlignTop);
    m_text = new QLabel(text, this);
    m_text->setFont(Theme::systemFont(12.5));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1, Qt::AlignTop);
}

QColor PageNotice::color(Tone tone) {
    // There is no default case, so compilers that check enum switches can point out a tone added
    // later. The return after the switch serves values outside the enum.
    switch (tone) {
    case Tone::good:
        return QColor(0x16A34A);
    case Tone::bad:
        return QColor(0xDC2626);
    case Tone::info:
        return Theme::accent();
    }
    return Theme::accent();
}

QString PageNotice::symbol(Tone tone) {
    switch (tone) {
    case Tone::good:
        return QStringLiteral("checkmark.circle.fill");
    case Tone::bad:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Tone::info:
        return QStringLiteral("info.circle.fill");
    }
    return {};
}

void PageNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color(m_tone);
    // The same colour as the mark at 12% opacity, so the text on the strip stays readable over it.
    fill.setAlphaF(0.12f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, fill);
}

} // namespace kestrove
