/*
 * Implements the small widgets that make up the rows of the organize lists. Tick and Pill paint
 * themselves from values fixed at construction, FileIcon picks a themed icon from a file name, and
 * FolderNameField is a line edit styled to pass for a label. None of them changes a plan: Tick and
 * FolderNameField report through a closure.
 */
#include "Tools/Organize/OrganizeParts.h"

#include "Design/Theme.h"
#include "Support/Preferences.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrove {

// Tick

Tick::Tick(State state, const QString& label, std::function<void()> toggle, QWidget* parent)
    : QAbstractButton(parent), m_state(state), m_label(label) {
    setObjectName(QStringLiteral("organizeTick"));
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
    // A click takes the focus, so a folder name being typed is handed over first.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(label);
    setAccessibleDescription(accessibilityValue(state));
    // The button isn't checkable and m_state has no setter, so a click leaves the box looking as
    // it did. Showing another state takes a new Tick.
    connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] {
        if (toggle) toggle();
    });
}

// The switch has no default, so a compiler that checks enum switches can point out a state added
// later. The empty string after it covers values outside the enum.
QString Tick::accessibilityValue(State state) {
    switch (state) {
    case State::on:
        return L("ticked");
    case State::off:
        return L("not ticked");
    case State::mixed:
        return L("partly ticked");
    }
    return {};
}

QString Tick::symbol(State state) {
    switch (state) {
    case State::on:
        return QStringLiteral("checkmark.square.fill");
    case State::off:
        return QStringLiteral("square");
    case State::mixed:
        return QStringLiteral("minus.square.fill");
    }
    return {};
}

void Tick::paintEvent(QPaintEvent*) {
    // Drawn rather than taken from the icon theme, so the three states always
    // read the same: a filled accent square with a tick or a bar, or an
    // outlined square.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting 1.5 on each side leaves a 13 × 13 square in the 16 × 16 widget, centred on (8, 8),
    // with room for the outline's width.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (m_state == State::off) {
        p.setPen(QPen(Theme::secondaryText(), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 3, 3);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::accent());
    p.drawRoundedRect(box, 3, 3);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    if (m_state == State::mixed) {
        // The bar and the tick are placed relative to the centre. The bar runs from x 4.5 to 11.5;
        // the tick goes from (4.5, 8.2) down to (7, 10.7) and up to (11.7, 5.4).
        p.drawLine(QPointF(c.x() - 3.5, c.y()), QPointF(c.x() + 3.5, c.y()));
    } else {
        QPainterPath mark;
        mark.moveTo(c.x() - 3.5, c.y() + 0.2);
        mark.lineTo(c.x() - 1, c.y() + 2.7);
        mark.lineTo(c.x() + 3.7, c.y() - 2.6);
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
    }
}

// Pill

Pill::Pill(const QString& text, const QColor& color, QWidget* parent) : QLabel(text, parent), m_color(color) {
    setObjectName(QStringLiteral("organizePill"));
    setFont(Theme::systemFont(10, QFont::Medium));
    // Fixed in both directions, so a layout neither stretches nor squeezes the capsule and it
    // keeps the size from sizeHint().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds 6 on each side of the text and 2 above and below. Text 20 wide in a font 12 high gives 32 ×
// 16, which paintEvent() rounds with a radius of 8, half the height, to get full half-circle ends.
QSize Pill::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 4};
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withAlpha(m_color, 0.12));
    p.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    p.setPen(m_color);
    p.setFont(font());
    p.drawText(area, Qt::AlignCenter, text());
}

// FileIcon

FileIcon::FileIcon(const QString& path, QWidget* parent) : QLabel(parent), m_path(path) {
    setObjectName(QStringLiteral("organizeFileIcon"));
    setFixedSize(18, 18);
    // One database shared by the icons, since loading the type data for each row would be costly.
    static QMimeDatabase types;
    const QString name = path.section(QLatin1Char('/'), -1);
    // MatchExtension looks at the name alone, so the file needn't exist or be readable. The path
    // is cut to what follows its last slash: "Work/report.pdf" is looked up as "report.pdf".
    const QMimeType type = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    // Themes often lack an icon for an exact type, so the lookup falls back to the type's generic
    // icon and then to the plain text one.
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    setPixmap(icon.pixmap(QSize(18, 18), devicePixelRatioF()));
    setScaledContents(true);
}

// FolderNameField

FolderNameField::FolderNameField(const QString& name, std::function<void(const QString&)> commit,
                                 QWidget* parent)
    : QLineEdit(name, parent), m_name(name), m_commit(std::move(commit)) {
    setObjectName(QStringLiteral("organizeFolderName"));
    setPlaceholderText(L("Folder name"));
    setToolTip(L("Click to rename this folder"));
    setFont(Theme::systemFont(12, QFont::Medium));
    setFrame(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyLook();
    // sizeHint() depends on the text, so the layout must be told to ask again as the user types.
    connect(this, &QLineEdit::textChanged, this, [this] { updateGeometry(); });
    // Hands over the text before giving up the focus. Neither here nor in focusOutEvent() is the
    // text compared with m_name, so commit can receive an unchanged name.
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (m_commit) m_commit(text());
        clearFocus();
    });
}

// m_name takes the plan's name in either case, but the visible text is left alone during editing
// so that a redraw can't wipe what is being typed. Until the edit ends, name() and text() may
// differ.
void FolderNameField::setName(const QString& name) {
    m_name = name;
    if (!hasFocus()) setText(name);
}

// An empty field is measured by its placeholder, so that stays readable. The width has a floor of
// 60: text 30 wide gives 44 and becomes 60, while text 100 wide gives 114.
QSize FolderNameField::sizeHint() const {
    const QFontMetrics metrics(font());
    const QString shown = text().isEmpty() ? placeholderText() : text();
    return {std::max(60, metrics.horizontalAdvance(shown) + 14), metrics.height() + 6};
}

// The base class runs first so the line edit finishes its own focus handling. The reason for the
// loss isn't examined, so switching to another window commits as well.
void FolderNameField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (m_commit) m_commit(text());
}

// The resting style has a transparent border of the same 1 px width as the focused one, so the
// text doesn't shift when the outline appears. The theme colours are written into the string when
// this runs, with their alpha kept by HexArgb.
void FolderNameField::applyLook() {
    // Reads as the folder's name until focused; then a field on the canvas
    // with an accent outline.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: 1px solid transparent;"
                                 " border-radius: 4px; padding: 1px 3px; }"
                                 "QLineEdit:focus { background: %1; border: 1px solid %2; }")
                      .arg(Theme::canvas().name(QColor::HexArgb), Theme::accent().name(QColor::HexArgb)));
}

} // namespace kestrove
