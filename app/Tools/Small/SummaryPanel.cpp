/*
 * Puts a summary in a small tool window of its own and keeps a list of the windows that are open.
 * `show` builds a panel and adds it to that list; `set` later swaps in the text and resizes the
 * window around it. A panel has no parent to own it: closing it takes it off the list and deletes
 * it.
 */
#include "Tools/Small/SummaryPanel.h"

#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <climits>

namespace kestrove {

namespace {

// Made on first use and shared by the functions below. It holds plain pointers, so a panel must
// leave it by the time it is destroyed.
QList<SummaryPanel*>& panels() {
    static QList<SummaryPanel*> open;
    return open;
}

constexpr QMargins insets{18, 16, 18, 14};
constexpr int spacing = 12;

} // namespace

SummaryPanel::SummaryPanel(const QUrl& url) : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("SummaryPanel"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L("Summary \u2014 %1", DisplayName::visible(FileUrl::lastComponent(url))));

    m_text = new QLabel(L("Reading…"), this);
    m_text->setObjectName(QStringLiteral("SummaryText"));
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(textWidth);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain text keeps markup characters in a summary visible as they are.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::systemFont(13));

    m_footnote = new QLabel(L("Made on this computer. Nothing was sent anywhere."), this);
    m_footnote->setObjectName(QStringLiteral("SummaryFootnote"));
    m_footnote->setFont(Theme::systemFont(10.5));
    QPalette palette = m_footnote->palette();
    palette.setColor(QPalette::WindowText, Theme::tertiaryText());
    m_footnote->setPalette(palette);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(insets);
    stack->setSpacing(spacing);
    stack->addWidget(m_text);
    stack->addWidget(m_footnote, 0, Qt::AlignLeft);
    stack->addStretch(1);

    resize(initialSize);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

SummaryPanel::~SummaryPanel() {
    panels().removeAll(this);
}

SummaryPanel* SummaryPanel::show(const QUrl& url) {
    auto* panel = new SummaryPanel(url);
    panels().append(panel);
    // Qualified because the static `show` of this class hides the one of QWidget.
    panel->QWidget::show();
    panel->raise();
    panel->activateWindow();
    return panel;
}

QList<SummaryPanel*> SummaryPanel::openPanels() {
    return panels();
}

void SummaryPanel::set(const QString& text) {
    m_text->setText(text);
    // The text's own width up to the wrapping width, then as tall as its lines.
    const QFontMetrics metrics(m_text->font());
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, INT_MAX / 2), Qt::TextWordWrap, text);
    // Two pixels are added to the measured width before the cap: 200 gives 202, 379 gives 380.
    const int labelWidth = std::clamp(bounds.width() + 2, 1, textWidth);
    const int labelHeight = m_text->heightForWidth(labelWidth);
    const QSize footnote = m_footnote->sizeHint();
    // The wider of text and footnote decides: 202 and 250 give 250 + 18 + 18 = 286.
    const int width = std::max(labelWidth, footnote.width()) + insets.left() + insets.right();
    const int height =
        insets.top() + std::max(labelHeight, 0) + spacing + footnote.height() + insets.bottom();
    resize(width, height);
}

QString SummaryPanel::text() const {
    return m_text->text();
}

void SummaryPanel::closeEvent(QCloseEvent* event) {
    // Deletion on close comes later, so the panel leaves the list here already; the destructor
    // covers a panel deleted without being closed.
    panels().removeAll(this);
    QWidget::closeEvent(event);
}

} // namespace kestrove
