/*
 * Shows real sizes for a chosen quality by compressing each PDF into a scratch copy on a worker
 * and reporting back on the main thread. ask() puts up the alert and starts estimate(), as does
 * each click on a level. They share m_made, the scratch copies the dialog still has to account
 * for, and m_round, which tells the current measurement from outdated ones. ended() then hands the
 * smaller copies to the caller or discards them. A shared_ptr must own the object before ask() or
 * estimate() is called, since both derive their pointers from it.
 */
#include "Pdf/CompressSheet.h"

#include "Design/Modal.h"
#include "Design/Theme.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

using Squeezed = PdfActions::Squeezed;
using Failure = PdfActions::Failure;

CompressSheet::CompressSheet(const QList<QUrl>& pdfs) : m_pdfs(pdfs) {
    m_accessory = new QWidget;
    auto* stack = new QVBoxLayout(m_accessory);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // A segmented control: one checkable button per level, in order.
    auto* segments = new QWidget(m_accessory);
    segments->setObjectName(QStringLiteral("CompressQuality"));
    segments->setAccessibleName(L("Quality"));
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    m_level = new QButtonGroup(m_accessory);
    m_level->setExclusive(true);
    // Ids count up from 0 in the order of allCompressions(), so a button's id is also its level's
    // index there; level() and setLevel() depend on this.
    int id = 0;
    for (PdfTools::Compression level : PdfTools::allCompressions()) {
        auto* segment = new QPushButton(PdfTools::title(level), segments);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("CompressLevel-") + PdfTools::toString(level));
        m_level->addButton(segment, id++);
        segmentsLayout->addWidget(segment);
    }
    // The second level is preselected if there is one. setChecked() doesn't emit idClicked, so
    // nothing is measured before ask() or a click.
    if (QAbstractButton* balanced = m_level->button(1)) balanced->setChecked(true);
    connect(m_level, &QButtonGroup::idClicked, this, [this] { estimate(); });
    row->addWidget(segments);
    m_spinner = new QProgressBar(m_accessory);
    // An equal minimum and maximum makes Qt show a busy bar without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(40, 12);
    m_spinner->hide();
    row->addWidget(m_spinner);
    row->addStretch(1);
    stack->addLayout(row);

    m_detail = new QLabel(m_accessory);
    m_detail->setObjectName(QStringLiteral("CompressDetail"));
    m_detail->setFont(Theme::systemFont(11));
    m_detail->setWordWrap(true);
    m_detail->setMaximumWidth(380);
    QPalette secondary = m_detail->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText());
    m_detail->setPalette(secondary);
    stack->addWidget(m_detail);
    m_sizes = new QLabel(m_accessory);
    m_sizes->setObjectName(QStringLiteral("CompressSizes"));
    QFont digits = Theme::systemFont(12);
    digits.setStyleHint(QFont::Monospace);
    m_sizes->setFont(digits);
    m_sizes->setWordWrap(true);
    m_sizes->setMaximumWidth(380);
    stack->addWidget(m_sizes);
    stack->addStretch(1);
    // The height is fixed before any result exists: 18 for each PDF up to 12, the same cap as in
    // describe(), plus 96. One PDF gives 114, twelve or more give 312.
    m_accessory->setFixedSize(390, int(std::min<qsizetype>(pdfs.size(), 12)) * 18 + 96);
}

// The view is deleted here only while it has no parent; if a parent has already deleted it, the
// QPointer is null.
CompressSheet::~CompressSheet() {
    discardAll();
    if (m_accessory && !m_accessory->parent()) delete m_accessory.data();
}

// With no button checked the id is -1 and the first level is used.
PdfTools::Compression CompressSheet::level() const {
    const QList<PdfTools::Compression>& all = PdfTools::allCompressions();
    const int id = m_level->checkedId();
    return all.value(id < 0 ? 0 : id, all.first());
}

// Only checks the button: estimate() has to be called separately to measure the new level. A level
// missing from the list gives -1, which matches no button, and the choice stays.
void CompressSheet::setLevel(PdfTools::Compression level) {
    const int id = int(PdfTools::allCompressions().indexOf(level));
    if (QAbstractButton* button = m_level->button(id)) button->setChecked(true);
}

// isVisibleTo() ignores whether the accessory itself is on screen, so this is also true for a
// measurement without a shown dialog.
bool CompressSheet::measuring() const {
    return m_spinner && m_spinner->isVisibleTo(m_accessory);
}

void CompressSheet::discardAll() {
    for (const Squeezed& candidate : std::as_const(m_made))
        candidate.scratch.discard();
    m_made.clear();
}

// The buttons exist only once ask() has added them; m_canKeep holds the state either way.
void CompressSheet::setKeepEnabled(bool enabled) {
    m_canKeep = enabled;
    if (m_replace) m_replace->setEnabled(enabled);
    if (m_both) m_both->setEnabled(enabled);
}

void CompressSheet::estimate() {
    const PdfTools::Compression chosen = level();
    m_detail->setText(PdfTools::detail(chosen));
    discardAll();
    // If round 3 is still running when a click starts round 4, its result finds m_round at 4 and
    // is thrown away. The running compression itself isn't stopped.
    const int round = ++m_round;
    setKeepEnabled(false);
    m_sizes->setText(L("Working out the sizes…"));
    m_spinner->show();
    // The worker gets only a weak pointer, so a measurement neither keeps the dialog alive nor
    // destroys it, widgets included, off the main thread.
    std::weak_ptr<CompressSheet> weak = weak_from_this();
    WorkPools::forUrls(m_pdfs)->start([pdfs = m_pdfs, chosen, round, weak] {
        auto measured = std::make_shared<std::pair<QList<Squeezed>, QList<Failure>>>(PdfActions::squeeze(pdfs, chosen));
        // Posted to qApp rather than to the sheet, so that it also runs when the sheet is gone and
        // the copies still need discarding.
        QMetaObject::invokeMethod(
            qApp,
            [measured, round, weak] {
                const std::shared_ptr<CompressSheet> sheet = weak.lock();
                if (!sheet || sheet->m_round != round) {
                    // Another level was chosen meanwhile, or the dialog has ended.
                    for (const Squeezed& candidate : std::as_const(measured->first))
                        candidate.scratch.discard();
                    return;
                }
                sheet->m_made = measured->first;
                sheet->m_spinner->hide();
                sheet->m_sizes->setText(describe(measured->first, measured->second));
                // One smaller copy is enough to enable the buttons; ended() drops the others.
                sheet->setKeepEnabled(std::any_of(measured->first.cbegin(), measured->first.cend(),
                                                  [](const Squeezed& c) { return c.isSmaller(); }));
                if (sheet->onMeasured) sheet->onMeasured();
            },
            Qt::QueuedConnection);
    });
}

QString CompressSheet::describe(const QList<Squeezed>& made, const QList<Failure>& failures) {
    QStringList lines;
    const qsizetype shown = std::min<qsizetype>(made.size(), 12);
    for (qsizetype i = 0; i < shown; ++i) {
        const Squeezed& candidate = made.at(i);
        QString line = made.size() >= 2 ? FileUrl::lastComponent(candidate.original) + QStringLiteral(":  ") : QString();
        if (candidate.isSmaller())
            line +=
                L("%1 → %2  (%3% smaller)", Format::byteCount(candidate.sizes.before),
                  Format::byteCount(candidate.sizes.after), QString::number(candidate.sizes.savedPercent()));
        else
            line += L("%1: already small, left as it is", Format::byteCount(candidate.sizes.before));
        lines.append(line);
    }
    // With 15 candidates, twelve get a line of their own and this one says 3 more.
    if (made.size() > 12) lines.append(L("…and %1 more").arg(made.size() - 12));
    for (qsizetype i = 0; i < std::min<qsizetype>(failures.size(), 3); ++i)
        lines.append(FileUrl::lastComponent(failures.at(i).url) + QStringLiteral(": ") + failures.at(i).reason);
    // The totals cover only candidates that got smaller, including those past the twelve listed.
    // With 10 → 4, 5 → 3 and a 2 that stays as it is, the line reads 15 → 7.
    int64_t before = 0, after = 0;
    bool anySmaller = false;
    for (const Squeezed& candidate : made)
        if (candidate.isSmaller()) {
            anySmaller = true;
            before += candidate.sizes.before;
            after += candidate.sizes.after;
        }
    if (made.size() >= 2 && anySmaller)
        lines.append(L("Together: %1 → %2", Format::byteCount(before), Format::byteCount(after)));
    return lines.join(u'\n');
}

void CompressSheet::ended(int answer, const Then& then) {
    // Moving the self-reference into a local ends the ownership cycle, yet keeps the object alive
    // until this method returns.
    const std::shared_ptr<CompressSheet> self = std::move(m_hold);
    ++m_round; // a measurement still running is thrown away when it ends
    QList<Squeezed> kept;
    for (const Squeezed& candidate : std::as_const(m_made))
        if (candidate.isSmaller())
            kept.append(candidate);
        else
            candidate.scratch.discard();
    // Answers follow the order in which ask() adds the buttons: replace first, keep both second.
    // Any other answer discards everything.
    const bool keeps = answer == PaneAlert::firstButton || answer == PaneAlert::firstButton + 1;
    if (!keeps)
        for (const Squeezed& candidate : std::as_const(kept))
            candidate.scratch.discard();
    // The copies in kept are the receiver's from here on; left in m_made, they would be discarded
    // by the destructor.
    m_made.clear();
    if (keeps && then) then(kept, answer == PaneAlert::firstButton);
}

void CompressSheet::ask(QWidget* window, Then then) {
    auto alert = std::make_shared<PaneAlert>();
    alert->messageText = m_pdfs.size() == 1
                             ? L("Compress “%1”").arg(FileUrl::lastComponent(m_pdfs.first()))
                             : L("Compress %1 PDFs").arg(m_pdfs.size());
    alert->symbol = QStringLiteral("arrow.down.right.and.arrow.up.left");
    alert->informativeText = QStringLiteral("The pictures inside are saved again at a lower quality. Text and "
                                            "drawings stay sharp and searchable.");
    alert->accessoryView = m_accessory.data();
    m_replace = alert->addButton(m_pdfs.size() == 1 ? QStringLiteral("Replace Original")
                                                    : QStringLiteral("Replace Originals"));
    m_both = alert->addButton(QStringLiteral("Keep Both"));
    alert->addButton(QStringLiteral("Cancel"));
    // Has to follow the addButton() calls, so that both buttons are disabled while the first
    // measurement runs.
    estimate();
    // The answer callback captures a bare this, which stays valid because of this reference until
    // ended() releases it.
    m_hold = shared_from_this();
    PdfActions::present(alert, window, [this, then = std::move(then)](int answer) { ended(answer, then); });
}

} // namespace kestrove
