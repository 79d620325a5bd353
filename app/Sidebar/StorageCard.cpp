/*
 * Turns a capacity and a free-space reading of the root volume into a name, a meter and a line of
 * text. A refresh asks for the capacity until it is known and for the free space each time, and
 * hands what arrives to apply(), which waits until both are there before show() draws them through
 * look(). Each refresh raises a generation number, so that an answer to an earlier one is not
 * drawn over a later one. The minute timer runs while the card is visible.
 */
#include "Sidebar/StorageCard.h"

#include "Design/ColorViews.h"
#include "Design/Theme.h"
#include "FileCore/VolumeSpace.h"
#include "Support/DiskSpace.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/ScriptedRun.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace kestrove {

namespace {

QUrl root() {
    return FileUrl::fromPath("/", true);
}

// A screenshot run shows the same figures on every machine.
constexpr int64_t demoFree = 412'600'000'000;
constexpr int64_t demoTotal = 994'660'000'000;

} // namespace

std::optional<StorageCard::Look> StorageCard::look(int64_t free, int64_t total) {
    if (total < 1) return std::nullopt;
    const double fraction = double(free) / double(total);
    Look look;
    look.used = 1.0 - fraction;
    // The limits are on the free share, not the used one: 5% free is red, 10% is orange, and
    // exactly 15% is already accent and has no tooltip.
    look.tint = fraction < 0.08 ? Look::Tint::red : fraction < 0.15 ? Look::Tint::orange : Look::Tint::accent;
    look.detail = L("%1 free of %2", Format::byteCount(free), Format::byteCount(total));
    if (fraction < 0.15) look.toolTip = L("Your disk is getting full.");
    return look;
}

StorageCard::StorageCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StorageCard"));
    m_name = new QLabel(L("Computer"), this);
    m_name->setObjectName(QStringLiteral("StorageCardName"));
    m_name->setTextFormat(Qt::PlainText); // a disk's name
    m_name->setFont(Theme::systemFont(12, QFont::DemiBold));
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("StorageCardDetail"));
    m_detail->setFont(Theme::systemFont(11));
    QPalette palette = m_detail->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText());
    m_detail->setPalette(palette);
    m_meter = new MeterView(this);
    m_meter->setFixedHeight(5);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    stack->addWidget(m_name);
    stack->addWidget(m_meter);
    stack->addWidget(m_detail);

    m_timer.setInterval(60'000);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(true); });
    refresh(true);
}

void StorageCard::setVolumeName(const QString& name) {
    m_name->setText(name.isEmpty() ? L("Computer") : DisplayName::shown(name));
}

void StorageCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event can come again while the timer runs; start() would then begin the minute anew.
    // Showing the card takes no reading itself.
    if (!m_timer.isActive()) m_timer.start();
}

void StorageCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void StorageCard::refresh(bool readingSpace) {
    if (ScriptedRun::demoDisks()) {
        show(demoFree, demoTotal);
        return;
    }
    // Raised before either read starts, so that both callbacks can tell whether a later refresh
    // has overtaken them.
    const quint64 generation = ++m_generation;
    QPointer<StorageCard> self(this);
    // A failed capacity read leaves m_total empty, so the next refresh tries again.
    if (!m_total) {
        // The capacity, once: it does not change while the card lives.
        WorkPools::run(
            WorkPools::forUrl(root()), this,
            [] {
                const std::optional<VolumeSpace::Values> values = VolumeSpace::read(root());
                return values ? values->capacity : std::optional<int64_t>();
            },
            [this, generation](std::optional<int64_t> total) {
                if (!total) return;
                m_total = total;
                // The capacity is kept even when this refresh is outdated; only the drawing is
                // skipped. It has to draw here because the free reading may have come first, and
                // apply() ignores it while there is no capacity.
                if (generation == m_generation) apply(DiskSpace::shared().last(root()));
            });
    }
    if (readingSpace) {
        // No context object ties this callback to the card, so it checks the guarded pointer
        // before touching a member.
        DiskSpace::shared().read(root(), [self, generation](std::optional<int64_t> free) {
            if (self && generation == self->m_generation) self->apply(free);
        });
    } else {
        apply(DiskSpace::shared().last(root()));
    }
}

void StorageCard::apply(std::optional<int64_t> free) {
    // Without a reading or a capacity the card keeps what it shows.
    if (!free || !m_total) return;
    show(*free, *m_total);
}

void StorageCard::show(int64_t free, int64_t total) {
    const std::optional<Look> shown = look(free, total);
    // With a total below one byte the card keeps its last figures and refreshed() is not emitted.
    if (!shown) return;
    m_meter->setFraction(shown->used);
    switch (shown->tint) {
    case Look::Tint::red:
        m_meter->setTint(QColor(0xFF, 0x3B, 0x30));
        break;
    case Look::Tint::orange:
        m_meter->setTint(QColor(0xFF, 0x95, 0x00));
        break;
    case Look::Tint::accent:
        m_meter->setTint(Theme::Role::accent);
        break;
    }
    m_meter->update();
    m_detail->setText(shown->detail);
    setToolTip(shown->toolTip);
    Q_EMIT refreshed();
}

} // namespace kestrove
