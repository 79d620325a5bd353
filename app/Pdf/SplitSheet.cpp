/*
 * Asks how PDFs are to be split, into single pages or by typed ranges, and passes the choice to a
 * callback. Each change of the buttons or the text runs validate(), which refreshes the hint and
 * decides whether the Split button can be pressed. One choice serves all the PDFs, so ranges are
 * read against the smallest known page count. The sheet must be owned by a shared_ptr before ask()
 * is called, because it keeps itself alive until the answer comes.
 */
#include "Pdf/SplitSheet.h"

#include "Design/Modal.h"
#include "Design/Theme.h"
#include "Pdf/PdfActions.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

QString pages(int count) {
    return LN("%n page", "%n pages", count);
}

void colour(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

QList<int> SplitSheet::pageCounts(const QList<QUrl>& pdfs) {
    QList<int> counts;
    for (const QUrl& pdf : pdfs)
        counts.append(PdfTools::pageCount(pdf));
    return counts;
}

SplitSheet::SplitSheet(const QList<QUrl>& pdfs) : SplitSheet(pdfs, pageCounts(pdfs)) {}

SplitSheet::SplitSheet(const QList<QUrl>& pdfs, const QList<int>& counts) : m_pdfs(pdfs) {
    for (qsizetype i = 0; i < pdfs.size(); ++i) {
        // A list shorter than `pdfs` gives 0 for the rest.
        const int count = counts.value(i);
        m_counts.append(count);
        // Counts of 0 are left out, so 12, 0 and 5 give 5. `m_fewest` stays 0 only when no PDF has
        // a usable count.
        if (count > 0) m_fewest = m_fewest == 0 ? count : std::min(m_fewest, count);
    }

    m_accessory = new QWidget;
    auto* stack = new QVBoxLayout(m_accessory);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    m_each = new QRadioButton(L("One file for every page"), m_accessory);
    m_each->setObjectName(QStringLiteral("SplitEveryPage"));
    m_some = new QRadioButton(L("One file for each of these page ranges:"), m_accessory);
    m_some->setObjectName(QStringLiteral("SplitRanges"));
    auto* group = new QButtonGroup(m_accessory);
    group->addButton(m_each);
    group->addButton(m_some);
    // Checked before the signal is connected: changed() uses the field and the hint, which don't
    // exist yet.
    m_each->setChecked(true);
    // Listening to one button is enough, because the two exclude each other and either choice
    // toggles this one.
    connect(m_each, &QRadioButton::toggled, this, [this] { changed(); });
    m_field = new QLineEdit(m_accessory);
    m_field->setObjectName(QStringLiteral("SplitRangesField"));
    m_field->setPlaceholderText(L("1-3, 5, 8-"));
    m_field->setAccessibleName(L("Page ranges"));
    m_field->setFixedWidth(300);
    connect(m_field, &QLineEdit::textChanged, this, [this] { validate(); });
    m_hint = new QLabel(m_accessory);
    m_hint->setObjectName(QStringLiteral("SplitHint"));
    m_hint->setFont(Theme::systemFont(11));
    m_hint->setWordWrap(true);
    m_hint->setMaximumWidth(340);
    stack->addWidget(m_each);
    stack->addWidget(m_some);
    // 4 points between the field and its hint.
    auto* fieldAndHint = new QVBoxLayout;
    fieldAndHint->setSpacing(4);
    fieldAndHint->addWidget(m_field);
    fieldAndHint->addWidget(m_hint);
    stack->addLayout(fieldAndHint);
    stack->addStretch(1);
    m_accessory->setFixedWidth(350);
    m_accessory->setMinimumHeight(100);
    changed();
}

SplitSheet::~SplitSheet() {
    // Once the accessory has a parent, that parent deletes it; deleting it here is only for a
    // sheet whose accessory was never taken over.
    if (m_accessory && !m_accessory->parent()) delete m_accessory.data();
}

QString SplitSheet::informativeText() const {
    if (m_pdfs.size() == 1)
        return L("It has %1. The new files appear next to the original, which is kept.",
                 pages(m_counts.value(0)));
    return L(
        "The same split is made in each. The shortest has %1. The new files appear next to the original, "
        "which is kept.",
        pages(m_fewest));
}

QString SplitSheet::preview(const QList<PdfTools::PageRange>& ranges) {
    QStringList parts;
    // Ranges 1 to 3 and 5 to 5 read "Makes 2 files: pages 1–3; page 5".
    for (const PdfTools::PageRange& range : ranges)
        parts.append(range.lower == range.upper
                         ? L("page %1").arg(range.lower)
                         : L("pages %1–%2").arg(range.lower).arg(range.upper));
    const int k = int(ranges.size());
    return LN("Makes %n file: %1", "Makes %n files: %1", k).arg(parts.join(QStringLiteral("; ")));
}

void SplitSheet::changed() {
    const bool ranges = m_some->isChecked();
    m_field->setEnabled(ranges);
    // The focus moves only when the field is on screen, so the calls made while the sheet is being
    // built leave it alone.
    if (ranges && m_field->window() != m_field && m_field->isVisible()) m_field->setFocus();
    validate();
}

void SplitSheet::validate() {
    if (m_each->isChecked()) {
        m_hint->setText(L("“8-” means page 8 to the end; “-3” means the first three pages."));
        m_hintIsError = false;
        // Splitting into single pages needs at least one PDF with a known page count.
        m_canSplit = m_fewest > 0;
    } else {
        try {
            // Parsing is the check itself: when it throws, the hint hasn't been touched and the
            // handler below puts the reason there instead.
            m_hint->setText(preview(PdfTools::parseRanges(m_field->text(), m_fewest)));
            m_hintIsError = false;
            m_canSplit = true;
        } catch (const std::exception& error) {
            m_hint->setText(PdfActions::describe(error));
            // An empty field explains itself in grey; a wrong text in red.
            m_hintIsError = !m_field->text().trimmed().isEmpty();
            m_canSplit = false;
        }
    }
    colour(m_hint, m_hintIsError ? QColor(Qt::red) : Theme::secondaryText());
    // There is no button until ask() adds one; validation before that only records `m_canSplit`.
    if (m_ok) m_ok->setEnabled(m_canSplit);
}

void SplitSheet::ask(QWidget* window, std::function<void(const PdfTools::SplitMode&)> then) {
    auto alert = std::make_shared<PaneAlert>();
    alert->messageText = m_pdfs.size() == 1
                             ? L("Split “%1”").arg(FileUrl::lastComponent(m_pdfs.first()))
                             : L("Split %1 PDFs").arg(m_pdfs.size());
    alert->symbol = QStringLiteral("scissors");
    alert->informativeText = informativeText();
    alert->accessoryView = m_accessory.data();
    // Split has to be added first, since the answer is compared with PaneAlert::firstButton.
    m_ok = alert->addButton(QStringLiteral("Split"));
    alert->addButton(QStringLiteral("Cancel"));
    // Run again now that the button exists, so that it starts out enabled or disabled to match the
    // current choice.
    changed();
    // The callback captures a bare `this`, so the sheet holds a reference to itself while the
    // alert is open.
    m_hold = shared_from_this();
    PdfActions::present(alert, window, [this, then = std::move(then)](int answer) {
        // Moving the reference into a local ends the self-ownership on every answer, Cancel
        // included, yet keeps the sheet alive until this callback returns.
        const std::shared_ptr<SplitSheet> self = std::move(m_hold);
        if (answer != PaneAlert::firstButton || !then) return;
        if (m_each->isChecked()) {
            then(PdfTools::SplitMode::everyPage());
            return;
        }
        try {
            then(PdfTools::SplitMode::byRanges(PdfTools::parseRanges(m_field->text(), m_fewest)));
        } catch (const std::exception&) {
            // Nothing to split by: the button was not to be pressed.
            noteIgnoredError("The page ranges to split by couldn't be read", true);
        }
    });
}

} // namespace kestrove
