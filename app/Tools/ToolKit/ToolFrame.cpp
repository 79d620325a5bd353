/*
 * Builds the chrome around a tool page: a Back bar over the content, a heading block, and a holder
 * for a widget borrowed from elsewhere. Back and Esc both end in the close callback given to the
 * frame, which does not close itself. The Esc shortcut may live in a widget outside the frame, so
 * its lifetime and enabled state are managed by hand here.
 */
#include "Tools/ToolKit/ToolFrame.h"

#include "Design/Symbols.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Uses the text itself as the translation key; a text with no translation comes back unchanged.
// The UTF-8 bytes stay in a local because translate() takes a raw pointer into them.
QString lookedUp(const QString& text) {
    const QByteArray key = text.toUtf8();
    return QCoreApplication::translate("Kestrove", key.constData());
}

} // namespace

ToolFrame::ToolFrame(const QString& title, std::function<void()> close, QWidget* content, QWidget* parent)
    : QWidget(parent), m_title(title), m_close(std::move(close)), m_content(content) {
    setObjectName(QStringLiteral("ToolFrame"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(14, 10, 14, 0);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("ToolFrameBack"));
    m_back->setText(L("Back"));
    m_back->setIcon(Symbols::icon(QStringLiteral("chevron.left")));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setAutoRaise(true);
    m_back->setToolTip(
        DisplayName::tip(L("Leave %1 and go back to the folder (Esc)", DisplayName::visible(title))));
    bar->addWidget(m_back);
    bar->addStretch(1);
    layout->addLayout(bar);

    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_close) m_close();
    });
    bindEscape(this);

    if (m_content) {
        m_content->setParent(this);
        layout->addWidget(m_content, 1);
    } else {
        // Without content the stretch takes the spare height, which keeps the bar at the top.
        layout->addStretch(1);
    }
}

// Moves the Esc shortcut to another scope. The old one is deleted first, as two enabled shortcuts
// on the same key would be ambiguous and neither would fire `activated`. A null scope leaves the
// page without Esc.
void ToolFrame::bindEscape(QWidget* scope) {
    delete m_escape.data();
    if (!scope) return;
    // Parented to the scope, so it must not outlive this page.
    auto* escape =
        new QShortcut(QKeySequence(Qt::Key_Escape), scope, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_close) m_close();
    });
    // A foreign scope owns the shortcut and may live longer than the frame, so the frame's end has
    // to remove it. With the frame as scope, ordinary child deletion does that.
    if (scope != this) connect(this, &QObject::destroyed, escape, &QObject::deleteLater);
    m_escape = escape;
}

void ToolFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_escape) m_escape->setEnabled(true);
}

void ToolFrame::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding the frame does not silence a shortcut whose scope is still visible, so it is switched
    // off explicitly.
    if (m_escape) m_escape->setEnabled(false);
}

ToolHeader::ToolHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ToolHeader"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_title = new QLabel(lookedUp(title), this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(22);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    // A narrow pane wraps a long title instead of cutting it off mid-word.
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(lookedUp(subtitle), this);
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPointSizeF(12.5);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setWordWrap(true);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    // Its height follows its width (as a wrapping label's does), or a row
    // beside other controls gives it too few lines.
    QSizePolicy subtitlePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    subtitlePolicy.setHeightForWidth(true);
    m_subtitle->setSizePolicy(subtitlePolicy);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
}

ContentHost::ContentHost(QWidget* content, QWidget* home, QWidget* parent)
    : QWidget(parent), m_content(content), m_home(home) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        layout->addWidget(content);
        // Needed because the destructor below hands content back hidden.
        content->show();
    }
}

// Runs before the QWidget destructor deletes the children, so content moved to its home survives.
// If the home is gone, the content stays a child and is deleted with this host.
ContentHost::~ContentHost() {
    // Still ours (a later page of the same window may have taken it): give it back.
    if (m_content && m_content->parentWidget() == this && m_home) {
        m_content->hide();
        m_content->setParent(m_home);
    }
}

} // namespace kestrove
