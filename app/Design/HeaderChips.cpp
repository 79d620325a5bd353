// The header's kind chips: one chip per kind of file with its count, folded
// into an overflow chip when the pane is too narrow.
#include "Design/HeaderView.h"

#include <QHBoxLayout>
#include <QMenu>
#include <cmath>

namespace kestrove {

// Moves the active kind to the front and keeps the others in their order: A, B, C with C active
// becomes C, A, B. With no active kind, or one that is absent from parts, the list comes back as
// it was. The row and the overflow menu both index into this order, so they must obtain it the
// same way.
QList<HeaderView::KindCount> HeaderView::chipOrder(const QList<KindCount>& parts,
                                                   std::optional<Theme::Category> active) {
    QList<KindCount> order = parts;
    if (!active) return order;
    const auto at =
        std::find_if(order.begin(), order.end(), [&](const KindCount& p) { return p.first == *active; });
    if (at != order.end() && at != order.begin()) {
        // The entry is copied out first because erase invalidates the iterator.
        const KindCount entry = *at;
        order.erase(at);
        order.prepend(entry);
    }
    return order;
}

void HeaderView::setSpectrum(const QList<KindCount>& parts, std::optional<Theme::Category> active) {
    // With fewer than two kinds there is nothing to choose, so the row collapses. An active kind
    // keeps it open, since clicking the active chip is what clears the choice.
    const bool hide = parts.size() < 2 && !active;
    m_chips->setFixedHeight(hide ? 0 : 22);
    setHidden(m_chips, hide);
    QList<SpectrumBar::Part> bar;
    if (!hide)
        for (const auto& [kind, count] : parts)
            bar.append({Theme::color(kind), double(count), active.has_value() && *active != kind});
    m_spectrum->setParts(bar);
    // This has to be worked out before m_parts and m_activeKind are overwritten below; it is the
    // order the current chips were made in.
    const QList<KindCount> before = chipOrder(m_parts, m_activeKind);
    m_parts = hide ? QList<KindCount>{} : parts;
    m_activeKind = active;
    // The same kinds in the same order, all shown before and still fitting
    // with their new counts: the chips take the counts in place (a file came
    // or went) instead of being made again.
    const QList<KindCount> order = chipOrder(m_parts, m_activeKind);
    const auto recounted = [&] {
        // The row holds one trailing item after the chips, hence the + 1. A changed width or a
        // chip already folded away means the layout has to be worked out again.
        if (hide || m_chips->isHidden() || m_chipsBuiltFor != width() || m_hiddenChipCount != 0 ||
            order.size() != before.size() || m_chipsRow->count() != order.size() + 1)
            return false;
        QList<KindChip*> chips;
        for (qsizetype i = 0; i < order.size(); ++i) {
            auto* chip = qobject_cast<KindChip*>(m_chipsRow->itemAt(int(i))->widget());
            if (!chip || chip->category() != order[i].first || before[i].first != order[i].first) return false;
            chips.append(chip);
        }
        // Widths are measured after the new counts are set, because a longer number widens its
        // chip. If the row then no longer fits, the false result leads to a full rebuild.
        QList<int> widths;
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (order[i].second != before[i].second) chips[i]->setCount(order[i].second);
            widths.append(int(std::ceil(chips[i]->sizeHint().width())));
        }
        return KindChips::fit(widths, m_chipsRow->spacing(), width() - 36) == int(order.size());
    };
    if (!recounted()) rebuildChips();
}

void HeaderView::rebuildChips() {
    m_chipsBuiltFor = width();
    // The last layout item is not a chip and stays; new chips go in before it.
    while (m_chipsRow->count() > 1) {
        QLayoutItem* item = m_chipsRow->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Deletion is deferred so that a chip whose own click led here is still alive when its
            // handler returns. Hiding it takes it off the screen meanwhile.
            widget->deleteLater();
        }
        delete item;
    }
    m_hiddenChipCount = 0;
    if (m_chips->isHidden() || m_parts.isEmpty()) return;

    const QList<KindCount> order = chipOrder(m_parts, m_activeKind);

    QList<KindChip*> made;
    QList<int> widths;
    const std::optional<Theme::Category> activeNow = m_activeKind;
    QPointer<HeaderView> self(this);
    for (const auto& [kind, count] : order) {
        auto* chip = new KindChip(kind, count, m_chips);
        chip->on = activeNow == kind;
        chip->refresh();
        // Clicking the active chip reports no kind, which clears the choice; another chip reports
        // its own kind.
        const std::optional<Theme::Category> choice =
            activeNow == kind ? std::nullopt : std::optional<Theme::Category>(kind);
        chip->onClick = [self, choice] {
            if (self && self->onKind) self->onKind(choice);
        };
        // Every kind gets a chip, since the width is known only from a real one. They stay hidden
        // until it is clear which of them fit.
        chip->hide();
        made.append(chip);
        widths.append(int(std::ceil(chip->sizeHint().width())));
    }
    const double available = width() - 36;
    // If four of six chips fit, they take positions 0 to 3, the other two are deleted,
    // m_hiddenChipCount becomes 2 and the overflow chip goes in at position 4, with the two
    // missing kinds in its tool tip.
    const int shown = KindChips::fit(widths, m_chipsRow->spacing(), available);
    for (int i = 0; i < made.size(); ++i) {
        if (i < shown) {
            m_chipsRow->insertWidget(i, made[i]);
            made[i]->show();
        } else {
            made[i]->deleteLater();
        }
    }
    m_hiddenChipCount = int(made.size()) - shown;
    if (m_hiddenChipCount > 0) {
        QStringList tip;
        for (qsizetype i = shown; i < order.size(); ++i)
            tip.append(kindPluralName(order[i].first) + QLatin1Char(' ') +
                       KindChips::formattedCount(order[i].second));
        auto* overflow = new OverflowChip(m_hiddenChipCount, m_chips);
        overflow->setToolTip(tip.join(QStringLiteral(", ")));
        QPointer<OverflowChip> chip(overflow);
        overflow->onClick = [self, chip] {
            if (self && chip) self->popUp(self->makeKindMenu(), chip);
        };
        m_chipsRow->insertWidget(shown, overflow);
        overflow->show();
    }
}

QMenu* HeaderView::makeKindMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("kindMenu"));
    // The hidden entries are the last ones of the order the row was built in.
    const QList<KindCount> order = chipOrder(m_parts, m_activeKind);
    QPointer<HeaderView> self(this);
    // With six kinds and two hidden, the menu starts at index 4. m_hiddenChipCount must therefore
    // come from a rebuild with the same parts and active kind.
    for (qsizetype i = order.size() - m_hiddenChipCount; i < order.size(); ++i) {
        const auto [kind, count] = order[i];
        QAction* action =
            menu->addAction(TagDot::image(Theme::color(kind), 9),
                            kindPluralName(kind) + QStringLiteral("   ") + KindChips::formattedCount(count));
        // The kind travels as its string form and is parsed again when triggered; a string that
        // gives no kind reports nothing.
        action->setData(Theme::toString(kind));
        connect(action, &QAction::triggered, this, [self, action] {
            if (!self || !self->onKind) return;
            if (const auto kind = Theme::categoryFromString(action->data().toString())) self->onKind(kind);
        });
    }
    return menu;
}

} // namespace kestrove
