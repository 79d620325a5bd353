/*
 * Builds the message shown when a name is already taken, runs it as a modal alert and turns the
 * pressed button into a ConflictAnswer. ask() takes its wording and button titles from texts(),
 * adds the asking job's live row if there is one, and passes the button's index to answer(). The
 * order of the titles in texts() and the cases in answer() must therefore change together.
 */
#include "Operations/ConflictQuestion.h"

#include "Design/Modal.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace kestrove {
namespace ConflictQuestion {

namespace {

// "12 KB", with the exact count where both sizes would read the same.
QString sizeText(int64_t size, std::optional<int64_t> other) {
    const QString shown = Format::byteCount(size);
    // If 12001 and 12002 bytes both read "12 KB", each side also gets its exact count; equal sizes
    // need none.
    if (other && *other != size && Format::byteCount(*other) == shown)
        return L("%1 (%2 bytes)", shown, QLocale().toString(qlonglong(size)));
    return shown;
}

// "12 KB, modified Today at 00:14:07"; what is known of one side.
QString facts(std::optional<int64_t> size, std::optional<int64_t> otherSize, const std::optional<Date>& modified,
              const QDateTime& now) {
    // With neither size nor date known the result is empty, which texts() takes as nothing to
    // compare.
    QStringList parts;
    if (size) parts.append(sizeText(*size, otherSize));
    if (modified) parts.append(L("modified %1", Format::dateToTheSecond(modified, now)));
    return parts.join(QStringLiteral(", "));
}

} // namespace

Texts texts(const Conflict& conflict) {
    return texts(conflict, QDateTime::currentDateTime());
}

Texts texts(const Conflict& conflict, const QDateTime& now) {
    Texts t;
    const QString name = FileName::displayText(FileUrl::lastComponent(conflict.existing));
    t.message = L("An item named \u201C%1\u201D already exists in this location.", name);
    const QString added = facts(conflict.sourceSize, conflict.existingSize, conflict.sourceModified, now);
    // The sizes are swapped here, so each side is checked against the other for the same rounded
    // text.
    const QString there = facts(conflict.existingSize, conflict.sourceSize, conflict.existingModified, now);
    // What is known of both sides, when something is known of each.
    if (!added.isEmpty() && !there.isEmpty()) {
        const QString both = L("The one you're adding: %1.\nThe one already there: %2.", added, there);
        // Both dates must be known and the existing one strictly later; equal or missing dates
        // claim nothing.
        const bool existingNewer = conflict.sourceModified && conflict.existingModified &&
                                   *conflict.sourceModified < *conflict.existingModified;
        t.informative = existingNewer
                            ? L("%1\n\nReplacing moves the existing item to the Trash. The existing item is newer.", both)
                            : L("%1\n\nReplacing moves the existing item to the Trash.", both);
    } else {
        t.informative = L("Do you want to replace it with the one you're moving?");
    }
    t.buttons = {L("Keep Both"), L("Stop"), L("Replace"), L("Skip")};
    // Merge comes last so that the other four keep their indexes, and index 4 exists only when
    // both sides are folders.
    if (conflict.sourceIsFolder && conflict.existingIsFolder) t.buttons.append(L("Merge"));
    return t;
}

ConflictAnswer answer(int index, bool applyToAll) {
    switch (index) {
    case 0:
        return {ConflictChoice::keepBoth, applyToAll};
    case 2:
        return {ConflictChoice::replace, applyToAll};
    case 3:
        return {ConflictChoice::skip, applyToAll};
    case 4:
        return {ConflictChoice::merge, applyToAll};
    default:
        // Index 1 (Stop), -1 and any index without a case end here, and the box is ignored.
        return {ConflictChoice::stop, false};
    }
}

// The row is returned without a parent, so the caller must give it an owner. Its labels, bar and
// timer are its children and go with it.
QWidget* jobRow(ProgressPanelController::Job* job) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("conflictJobRow"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(DisplayName::quoted(job->title()), row);
    title->setObjectName(QStringLiteral("conflictJobTitle"));
    title->setTextFormat(Qt::PlainText);
    auto* bar = new QProgressBar(row);
    bar->setObjectName(QStringLiteral("conflictJobBar"));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    auto* detail = new QLabel(row);
    detail->setObjectName(QStringLiteral("conflictJobDetail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    column->addWidget(bar);
    column->addWidget(detail);
    // The job can end while the question is still open; the weak pointer then turns each refresh
    // into a no-op and the last text stays.
    QPointer<ProgressPanelController::Job> weak(job);
    const auto refresh = [weak, bar, detail] {
        if (!weak) return;
        const double value = weak->barValue();
        // A negative value means the share done is unknown: a range of 0 to 0 makes the bar show a
        // busy state. Otherwise 0.256 becomes 256 of 1000.
        if (value < 0) {
            bar->setRange(0, 0);
        } else {
            bar->setRange(0, 1000);
            bar->setValue(int(std::lround(value * 1000)));
        }
        const QString text = weak->detailText();
        detail->setText(text.isEmpty() ? L("Waiting for your answer") : L("%1 \u2014 waiting for your answer", text));
    };
    // Fills the row at once; the first tick comes only after 250 ms.
    refresh();
    auto* timer = new QTimer(row);
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, row, refresh);
    timer->start();
    return row;
}

ConflictAnswer ask(const Conflict& conflict, ProgressPanelController::Job* job) {
    const Texts t = texts(conflict);
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::warning;
    alert.messageText = t.message;
    alert.informativeText = t.informative;
    if (job) alert.accessoryView = jobRow(job);
    for (const QString& title : t.buttons)
        alert.addButton(title);
    alert.showsSuppressionButton = true;
    alert.suppressionButton()->setText(L("Apply to all"));
    // Button codes count up from firstButton in the order added, so Replace, the third, gives
    // index 2. A code below firstButton gives a negative index, which answer() turns into Stop.
    const int code = alert.run(QApplication::activeWindow());
    return answer(code - PaneAlert::firstButton, alert.suppressionButton()->isChecked());
}

} // namespace ConflictQuestion
} // namespace kestrove
