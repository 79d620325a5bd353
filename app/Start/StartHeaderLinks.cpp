/*
 * Lays out two buttons in a row, a titled capsule and a round one with only a symbol, and draws
 * both without the native tool button look. One button class serves both forms: an empty text
 * selects the circle in sizing as well as in painting. Clicks are passed on by command name
 * through the shared Commands object, so the widget needs no knowledge of who carries them out.
 */
#include "Start/StartHeaderLinks.h"

#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace kestrove {

namespace {

// A button drawn without chrome on the theme's chip colour: a capsule round
// its symbol and title, or a circle round a symbol alone.
class ChipButton : public QToolButton {
public:
    ChipButton(const QString& symbol, const QString& title, double symbolPoints, QWidget* parent = nullptr)
        : QToolButton(parent), m_symbol(Symbols::icon(symbol)), m_symbolSize(int(symbolPoints + 0.5)) {
        // The text must be set before any sizing, since sizeHint and paintEvent read it to choose
        // between capsule and circle.
        setText(title);
        setFont(Theme::systemFont(13));
        setCursor(Qt::PointingHandCursor);
        if (title.isEmpty()) setFixedSize(34, 34);
    }

    QSize sizeHint() const override {
        if (text().isEmpty()) return {34, 34};
        // These widths mirror the offsets in paintEvent and must change with them: a 13 point
        // symbol takes 12 + 13 + 5 + 12 = 42 beside the title's own width.
        const QFontMetrics metrics(font());
        // 12 points either side, 9 above and below.
        return {12 + m_symbolSize + 5 + metrics.horizontalAdvance(text()) + 12,
                9 + std::max(metrics.height(), m_symbolSize) + 9};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the antialiased edge inside the widget. A 34 by 34 button
        // gives a box of 33, whose radius of 16.5 makes a full circle.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? Theme::chipHover() : Theme::chip());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        if (text().isEmpty()) {
            m_symbol.paint(&painter,
                           QRect((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2, m_symbolSize,
                                 m_symbolSize),
                           Qt::AlignCenter, mode);
        } else {
            m_symbol.paint(&painter, QRect(12, (height() - m_symbolSize) / 2, m_symbolSize, m_symbolSize),
                           Qt::AlignCenter, mode);
            painter.setPen(isEnabled() ? palette().color(QPalette::WindowText) : Theme::tertiaryText());
            painter.setFont(font());
            // With a 13 point symbol the title starts at 30 and gets the width less 42, exactly
            // its advance at the hinted size.
            painter.drawText(QRect(12 + m_symbolSize + 5, 0, width() - 12 - m_symbolSize - 5 - 12, height()),
                             Qt::AlignLeft | Qt::AlignVCenter, text());
        }
        Theme::drawFocusRing(painter, this, box, box.height() / 2);
    }

private:
    QIcon m_symbol;
    int m_symbolSize;
};

} // namespace

StartHeaderLinks::StartHeaderLinks(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* tour = new ChipButton(QStringLiteral("sparkles"), L("Show me around"), 13);
    tour->setObjectName(QStringLiteral("startTourLink"));
    tour->setToolTip(L("A short tour of Kestrove, on a demo folder"));
    // Asked only once, here: without a target for the command the button stays disabled and emits
    // no clicks.
    tour->setEnabled(Commands::shared().target(QStringLiteral("showMeAround:"), nullptr) != nullptr);
    connect(tour, &QToolButton::clicked, this,
            [] { Commands::shared().perform(QStringLiteral("showMeAround:")); });
    auto* settings = new ChipButton(QStringLiteral("gearshape"), QString(), 14);
    settings->setObjectName(QStringLiteral("startSettingsLink"));
    settings->setToolTip(L("Settings (Ctrl+,)"));
    // The button has no text, so assistive technology needs this name.
    settings->setAccessibleName(L("Settings"));
    connect(settings, &QToolButton::clicked, this,
            [] { Commands::shared().perform(QStringLiteral("showSettings:")); });
    layout->addWidget(tour, 0, Qt::AlignVCenter);
    layout->addWidget(settings, 0, Qt::AlignVCenter);
}

} // namespace kestrove
