/*
 * Builds and runs the small progress panel for long work. The constructor lays out the widgets,
 * wires both ways of cancelling to stop(), then sizes and shows the panel. While the work runs,
 * update() feeds the detail line and bar, and stop() only raises the shared flag, so the work
 * itself has to notice it and finish. close() hides the panel, which is released later, in the
 * destructor.
 */
#include "Design/BusySheet.h"

#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "Design/Theme.h"
#include "FileOps/CancelFlag.h"
#include "Support/Preferences.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

namespace kestrove {

// The flag is held by shared pointer, so a worker that copies it can go on reading it after the
// sheet is destroyed.
BusySheet::BusySheet(const QString& title, QWidget* window) : m_cancelled(std::make_shared<CancelFlag>()) {
    m_detail = new ElidedLabel(Qt::ElideMiddle);
    m_detail->setObjectName(QStringLiteral("BusySheetDetail"));
    m_detail->setText(L("Getting ready…"));
    m_detail->setFont(Theme::systemFont(12));
    m_detail->setColor(Theme::secondaryText());
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("BusySheetBar"));
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);

    auto* icon = new QLabel;
    icon->setFixedSize(44, 44);
    icon->setPixmap(ModalIcon::tile(QStringLiteral("doc.on.doc"), Theme::accent(), 44).pixmap(44, 44));

    m_title = new ElidedLabel(Qt::ElideMiddle);
    m_title->setObjectName(QStringLiteral("BusySheetTitle"));
    m_title->setText(title);
    m_title->setFont(Theme::systemFont(15, QFont::DemiBold));

    // Title, detail and bar ask for 300 points but give way to a narrower window.
    for (QWidget* part : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_detail),
                          static_cast<QWidget*>(m_bar)}) {
        part->setMinimumWidth(120);
        part->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    m_bar->setMinimumWidth(300);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    texts->addWidget(m_bar);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    // With the bar at its minimum, this row needs 24 + 44 + 14 + 300 + 24 = 406 points across.
    top->setContentsMargins(24, 24, 24, 20);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    auto* cancel = new ModalButton;
    cancel->setObjectName(QStringLiteral("BusySheetCancel"));
    cancel->setText(L("Cancel"));
    cancel->setKeyEquivalent(ModalButton::KeyEquivalent::escape);
    QObject::connect(cancel, &QAbstractButton::clicked, this, &BusySheet::stop);

    auto* buttonArea = new ColorView;
    buttonArea->setColor(Theme::dynamic(QColor::fromRgbF(0xF5 / 255.0, 0xF5 / 255.0, 0xF7 / 255.0, 0.7),
                                        QColor::fromRgbF(0, 0, 0, 0.18)));
    auto* row = new QHBoxLayout(buttonArea);
    row->setContentsMargins(24, 14, 24, 16);
    row->addStretch(1);
    row->addWidget(cancel);

    auto* hairline = new ColorView;
    hairline->setColor(Theme::Role::hairline);
    hairline->setFixedHeight(1);

    m_panel = new ModalPanel(window ? window->window() : nullptr);
    m_panel->setObjectName(QStringLiteral("BusySheet"));
    auto* content = new QVBoxLayout(m_panel);
    content->setSpacing(0);
    content->setContentsMargins(0, 0, 0, 0);
    content->addLayout(top);
    content->addWidget(hairline);
    content->addWidget(buttonArea);
    // The destructor deletes the panel with deleteLater(), so the panel can outlive the sheet for
    // a moment. The guarded pointer turns a late cancel into a no-op.
    QPointer<BusySheet> weak(this);
    m_panel->onCancel = [weak] {
        if (weak) weak->stop();
    };
    // The size must be settled before the panel is shown, because the centring below halves its
    // width and height.
    m_panel->adjustSize();
    m_panel->resize(m_panel->sizeHint());

    m_parent = window ? window->window() : nullptr;
    if (m_parent) {
        m_panel->setWindowModality(Qt::WindowModal);
        m_panel->open();
    } else {
        m_panel->setWindowModality(Qt::NonModal);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // For a screen area centred on (959, 539) and a panel of 406 × 180, the top left
            // corner lands at (756, 449). Without a primary screen the panel is shown unplaced.
            m_panel->move(area.center() - QPoint(m_panel->width() / 2, m_panel->height() / 2));
        }
        m_panel->show();
        m_panel->raise();
    }
}

BusySheet::~BusySheet() {
    if (m_panel) {
        // Hiding takes effect at once, while the deletion waits for the event loop, so a sheet may
        // be destroyed from within one of its panel's own events.
        m_panel->hide();
        m_panel->deleteLater();
    }
}

void BusySheet::update(const QString& text, double fraction) {
    if (m_detail) m_detail->setText(text);
    if (m_bar) {
        // NaN and infinities show an empty bar, since rounding them to an integer has no defined
        // result. Finite values are clamped first: 0.4567 becomes 457 of 1000, and 1.2 becomes
        // 1000.
        const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        m_bar->setValue(int(std::lround(clamped * 1000)));
    }
}

void BusySheet::stop() {
    m_cancelled->set();
    if (m_detail) m_detail->setText(L("Stopping after this page…"));
}

void BusySheet::close() {
    if (!m_panel) return;
    // A sheet whose window has gone, or a free panel, is simply hidden.
    m_panel->hide();
}

} // namespace kestrove
