/*
 * Turns typing, clicks and keys in a small overlay into calls on the terminal view beneath it. The
 * bar does no searching and keeps no position: an edit goes to the view's search(), a step to
 * step() and closing to closeFind(), while the label shows whatever showCount() is given. Each of
 * these actions checks the weak owner pointer first and does nothing once the view is gone. An
 * event filter on the field gives Return and Escape the same effect as the buttons.
 */
#include "Terminal/TerminalFindBar.h"

#include "Design/Symbols.h"
#include "Support/Preferences.h"
#include "Terminal/TerminalView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kestrove {

namespace {

// The tip doubles as the accessible name, since the button shows only an icon. Refusing focus
// keeps the keyboard in the search field while the user clicks through matches.
QToolButton* symbolButton(QWidget* parent, const QString& symbol, const QString& tip, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(Symbols::icon(symbol));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

TerminalFindBar::TerminalFindBar(TerminalView* owner) : QFrame(owner), m_owner(owner) {
    setObjectName(QStringLiteral("terminalFindBar"));
    setAccessibleName(L("Find in terminal"));
    // The frame gets no background of its own, so the terminal shows through outside the rounded
    // corners of the plate that paintEvent() draws.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("terminalFindField"));
    m_field->setPlaceholderText(L("Find in terminal"));
    m_field->setClearButtonEnabled(true);
    // The filter sees the field's keys before the line edit handles them; without it, Return would
    // not step and Escape would not close the bar.
    m_field->installEventFilter(this);
    // textEdited reports the user's edits but not setText(), so filling the field from code starts
    // no search by itself.
    connect(m_field, &QLineEdit::textEdited, this, &TerminalFindBar::changed);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("terminalFindCount"));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Converts 11 pixels at 96 dpi to points: 11 * 72 / 96 = 8.25.
    digits.setPointSizeF(11 * 72.0 / 96.0);
    m_count->setFont(digits);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    m_count->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_count->setMinimumWidth(0);

    m_previous = symbolButton(this, QStringLiteral("chevron.up"), L("Previous (Ctrl+Shift+H)"),
                              "terminalFindPrevious");
    m_next = symbolButton(this, QStringLiteral("chevron.down"), L("Next (Ctrl+Shift+G)"), "terminalFindNext");
    m_done = symbolButton(this, QStringLiteral("xmark"), L("Done (Esc)"), "terminalFindDone");
    connect(m_previous, &QToolButton::clicked, this, &TerminalFindBar::previous);
    connect(m_next, &QToolButton::clicked, this, &TerminalFindBar::next);
    connect(m_done, &QToolButton::clicked, this, &TerminalFindBar::done);

    auto* stack = new QHBoxLayout(this);
    stack->setSpacing(4);
    stack->setContentsMargins(6, 5, 6, 5);
    stack->addWidget(m_field, 1);
    stack->addWidget(m_count);
    stack->addWidget(m_previous);
    stack->addWidget(m_next);
    stack->addWidget(m_done);
}

TerminalView* TerminalFindBar::owner() const {
    return m_owner.data();
}

// The empty search is tested first, or it would read as "None". The current match counts from
// zero: count 12 and current 0 give "1 of 12".
QString TerminalFindBar::countText(qint64 count, qint64 current, bool empty) {
    if (empty) return {};
    if (count == 0) return L("None");
    return L("%1 of %2").arg(current + 1).arg(count);
}

void TerminalFindBar::showCount(qint64 count, qint64 current, bool empty) {
    m_count->setText(countText(count, current, empty));
}

void TerminalFindBar::changed() {
    // Passes the whole text on each edit, an empty one included, so the view also learns that the
    // search was cleared.
    if (m_owner) m_owner->search(m_field->text(), false);
}

void TerminalFindBar::next() {
    if (m_owner) m_owner->step(1);
}

void TerminalFindBar::previous() {
    if (m_owner) m_owner->step(-1);
}

void TerminalFindBar::done() {
    if (m_owner) m_owner->closeFind();
}

bool TerminalFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift reverses the direction. Returning true ends the key here, so the line edit
            // never acts on it.
            if (key->modifiers() & Qt::ShiftModifier)
                previous();
            else
                next();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            done();
            return true;
        }
    }
    if (watched == m_field && event->type() == QEvent::ShortcutOverride) {
        // Return and Escape belong to the field, not to window shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which then
            // reaches the branch above instead of triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TerminalFindBar::paintEvent(QPaintEvent*) {
    // A rounded popover-like plate with a hairline edge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen one unit wide straddles its path, so the half-unit inset keeps the whole line inside
    // the widget: at a width of 200 the path runs from 0.5 to 199.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor plate = palette().color(QPalette::Window);
    plate.setAlphaF(0.96);
    // The fill comes before the edge; the other way round it would cover the inner half of the
    // line.
    painter.fillPath(shape, plate);
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.6);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);
}

} // namespace kestrove
