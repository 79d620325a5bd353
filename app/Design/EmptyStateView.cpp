#include "Design/EmptyStateView.h"

#include "Design/HeaderControls.h"
#include "Design/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace kestrove {

namespace {
// Between the two buttons.
constexpr int secondGap = 8;
} // namespace

EmptyStateView::EmptyStateView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emptyState"));
    // Clicks, drags and drops reach the file view beneath; only the button takes them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A placeholder never holds its pane open: its words wrap to the room it gets.
    setMinimumSize(1, 1);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    m_title->setTextFormat(Qt::PlainText); // it may quote a folder's name
    m_title->setFont(HeaderPalette::font(15, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("emptyStateDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(HeaderPalette::font(12.5, QFont::Normal));
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignCenter);
    // A wrapping label takes the width it is given: at most 320 points, less
    // in a narrow pane (set as the view is resized).
    m_detail->setFixedWidth(80);
    QPalette palette = m_detail->palette();
    palette.setColor(QPalette::WindowText, HeaderPalette::secondaryText());
    m_detail->setPalette(palette);
    m_button = new QPushButton(parent ? parent : this);
    m_button->setObjectName(QStringLiteral("emptyStateButton"));
    m_button->hide();
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (onAction) onAction();
    });
    m_second = new QPushButton(parent ? parent : this);
    m_second->setObjectName(QStringLiteral("emptyStateSecondButton"));
    m_second->hide();
    connect(m_second, &QPushButton::clicked, this, [this] {
        if (onSecondAction) onSecondAction();
    });
    m_slot = new QWidget(this);
    m_slot->installEventFilter(this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addStretch(1);
    stack->addWidget(m_icon, 0, Qt::AlignHCenter);
    stack->addSpacing(14);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);
    stack->addSpacing(8);
    // Centred between stretches, not by alignment: an aligned item's height
    // is worked out for the whole width, which a label wrapped narrower
    // needs more lines than, and its last lines were cut off.
    auto* detailRow = new QHBoxLayout;
    detailRow->setContentsMargins(0, 0, 0, 0);
    detailRow->addStretch(1);
    detailRow->addWidget(m_detail);
    detailRow->addStretch(1);
    stack->addLayout(detailRow);
    stack->addSpacing(16);
    stack->addWidget(m_slot, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    m_slot->hide();
}

EmptyStateView::~EmptyStateView() {
    if (m_button && m_button->parent() != this) delete m_button.data();
    if (m_second && m_second->parent() != this) delete m_second.data();
}

void EmptyStateView::paintSymbol() {
    // 40 points, light, in the tertiary text colour.
    m_icon->setPixmap(HeaderPalette::tinted(Symbols::icon(m_symbol), HeaderPalette::tertiaryText(), 50,
                                            devicePixelRatioF()));
}

void EmptyStateView::show(const QString& symbol, const QString& title, const QString& detail,
                          const std::optional<QString>& button, const std::optional<QString>& secondButton) {
    m_symbol = symbol;
    paintSymbol();
    m_title->setText(title);
    m_detailText = detail;
    m_fittedWidth = -1;
    fitDetail();
    m_hasButton = button.has_value();
    m_hasSecond = m_hasButton && secondButton.has_value();
    if (m_button && m_second) {
        m_button->setText(button.value_or(QString()));
        m_second->setText(secondButton.value_or(QString()));
        QSize size = m_button->sizeHint();
        if (m_hasSecond)
            size = QSize(size.width() + secondGap + m_second->sizeHint().width(),
                         std::max(size.height(), m_second->sizeHint().height()));
        m_slot->setFixedSize(size);
    }
    m_slot->setHidden(!m_hasButton);
    QWidget::show();
    placeButton();
}

void EmptyStateView::fitDetail() {
    if (m_fittedWidth == width()) return;
    m_fittedWidth = width();
    // At most 320 points, less in a narrow pane; wider for a word that is
    // longer (a fingerprint), as far as the pane allows.
    const QFontMetrics metrics(m_detail->font());
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = m_detailText.split(blanks, Qt::SkipEmptyParts);
    int longest = 0;
    for (const QString& word : words)
        longest = std::max(longest, metrics.horizontalAdvance(word));
    const int room = std::max(80, width() - 32);
    const int fit = std::min(room, std::max(320, longest + 2 * m_detail->margin() + 4));
    if (m_detail->maximumWidth() != fit) m_detail->setFixedWidth(fit);
    // A word wider still may break anywhere (zero-width spaces, which copy
    // as nothing): the label wraps only between words.
    QString shown = m_detailText;
    const int line = fit - 2 * m_detail->margin() - 4;
    if (longest > line) {
        shown.clear();
        int run = 0;
        for (const QChar c : m_detailText) {
            if (c.isSpace()) {
                run = 0;
            } else {
                const int advance = metrics.horizontalAdvance(c);
                if (run + advance > line) {
                    shown += QChar(0x200B);
                    run = 0;
                }
                run += advance;
            }
            shown += c;
        }
    }
    if (m_detail->text() != shown) m_detail->setText(shown);
    // The label's height follows its new width now, not at the next layout
    // pass (the resize that brought this width was laid out with the old one).
    m_detail->updateGeometry();
    if (layout()) layout()->invalidate();
}

void EmptyStateView::placeButton() {
    if (!m_button || !m_second) return;
    QWidget* host = m_button->parentWidget();
    const bool visible = m_hasButton && isVisibleTo(host == this ? this : parentWidget()) && !isHidden();
    if (visible) {
        if (layout()) layout()->activate();
        const QPoint at = host == this ? m_slot->pos() : m_slot->mapTo(host, QPoint());
        const int firstWidth = m_hasSecond ? m_button->sizeHint().width() : m_slot->width();
        m_button->setGeometry(QRect(at, QSize(firstWidth, m_slot->height())));
        m_button->raise();
        if (m_hasSecond) {
            m_second->setGeometry(QRect(at + QPoint(firstWidth + secondGap, 0),
                                        QSize(m_slot->width() - firstWidth - secondGap, m_slot->height())));
            m_second->raise();
        }
    }
    if (m_button->isHidden() == visible) m_button->setVisible(visible);
    const bool secondVisible = visible && m_hasSecond;
    if (m_second->isHidden() == secondVisible) m_second->setVisible(secondVisible);
}

bool EmptyStateView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_slot && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeButton();
    return QWidget::eventFilter(watched, event);
}

bool EmptyStateView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Resize) fitDetail();
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::HideToParent:
    case QEvent::ShowToParent:
        placeButton();
        break;
    case QEvent::ParentChange:
        // The button follows the view into its new parent.
        if (m_button) m_button->setParent(parentWidget() ? parentWidget() : this);
        if (m_second) m_second->setParent(parentWidget() ? parentWidget() : this);
        placeButton();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        if (!m_symbol.isEmpty()) paintSymbol();
        break;
    default:
        break;
    }
    return handled;
}

} // namespace kestrove
