/*
 * Keeps the edited page order of one PDF as slots with ids of their own, so that the selection,
 * the drag and the anchor still point at the same page after the list is rearranged. An edit
 * changes the slots and then emits changed(), from which a view redraws itself. Thumbnails are
 * drawn on a worker queue and saves run on the file's pool; both take copies of what they need and
 * report back through a queued call on the main thread. As the model may be gone by then, it is
 * reached through a QPointer.
 */
#include "Pdf/EditPagesModel.h"

#include "Browser/Pane/FolderViewController.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfActions.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>

namespace kestrove {

namespace {

int normalisedTurn(int degrees) {
    // The % operator keeps the sign of its left side in C++, so a left turn needs 360 added: -90
    // becomes 270, while 270 + 90 = 360 becomes 0.
    const int rest = degrees % 360;
    return rest < 0 ? rest + 360 : rest;
}

} // namespace

PdfPagesModel::PdfPagesModel(const QUrl& url, std::shared_ptr<PdfTools::RenderedDocument> doc,
                             QObject* parent)
    : QObject(parent), m_url(url), m_doc(std::move(doc)) {
    m_pageCount = m_doc ? std::max(0, m_doc->pageCount()) : 0;
    m_slots = freshSlots();
}

PdfPagesModel::PdfPagesModel(const QUrl& url, int pageCount, QObject* parent)
    : QObject(parent), m_url(url), m_pageCount(std::max(0, pageCount)) {
    m_slots = freshSlots();
}

// Tells the queued drawing jobs to stop; they hold the flag through a shared_ptr of their own, so
// it outlives the model.
PdfPagesModel::~PdfPagesModel() {
    *m_gone = true;
}

QList<PdfPagesModel::Slot> PdfPagesModel::freshSlots() const {
    QList<Slot> fresh;
    fresh.reserve(m_pageCount);
    for (int i = 0; i < m_pageCount; ++i)
        fresh.append({QUuid::createUuid(), i, 0});
    return fresh;
}

void PdfPagesModel::publish() {
    Q_EMIT changed();
}

QString PdfPagesModel::pages(int count) {
    return LN("%n page", "%n pages", count);
}

void PdfPagesModel::setDragging(std::optional<QUuid> id) {
    if (m_dragging == id) return;
    m_dragging = id;
    publish();
}

// --- Selection ---

void PdfPagesModel::click(const Slot& slot, bool command, bool shift) {
    auto position = [this](const QUuid& id) -> qsizetype {
        for (qsizetype i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].id == id) return i;
        return -1;
    };
    const qsizetype clicked = position(slot.id);
    // An anchor whose slot has been removed gives -1, and the Shift click then counts as a Ctrl or
    // plain click.
    const qsizetype from = m_anchor ? position(*m_anchor) : -1;
    // The range replaces the selection but leaves the anchor: with the anchor at 2, Shift on 5
    // selects 2 to 5, and Shift on 0 afterwards selects 0 to 2.
    if (shift && from >= 0 && clicked >= 0) {
        m_selection.clear();
        for (qsizetype i = std::min(from, clicked); i <= std::max(from, clicked); ++i)
            m_selection.insert(m_slots[i].id);
    } else if (command) {
        if (m_selection.contains(slot.id))
            m_selection.remove(slot.id);
        else
            m_selection.insert(slot.id);
        m_anchor = slot.id;
    } else {
        m_selection = {slot.id};
        m_anchor = slot.id;
    }
    publish();
}

void PdfPagesModel::selectAll() {
    for (const Slot& slot : std::as_const(m_slots))
        m_selection.insert(slot.id);
    publish();
}

void PdfPagesModel::clearSelection() {
    if (m_selection.isEmpty()) return;
    m_selection.clear();
    publish();
}

// Rises from the first slot to the last, which nudge() relies on for its first() and last() tests
// and for the order of its swaps.
QList<int> PdfPagesModel::selectedIndexes() const {
    QList<int> indexes;
    for (qsizetype i = 0; i < m_slots.size(); ++i)
        if (m_selection.contains(m_slots[i].id)) indexes.append(int(i));
    return indexes;
}

// --- Editing ---

void PdfPagesModel::nudge(int by) {
    const QList<int> selected = selectedIndexes();
    if (selected.isEmpty() || by == 0) return;
    // The swaps begin at the end the pages move towards, so each page moves one place only. With B
    // and C of A B C D selected, earlier gives B A C D, then B C A D. If the foremost page is
    // already at the edge, nothing moves and the group keeps its shape.
    if (by < 0) {
        if (selected.first() == 0) return;
        for (int p : selected)
            m_slots.swapItemsAt(p - 1, p);
    } else {
        if (selected.last() == m_slots.size() - 1) return;
        // Runs backwards: with B and C selected, A B D C comes first, then A D B C. Forwards, B
        // would be swapped twice and pass C.
        for (auto it = selected.crbegin(); it != selected.crend(); ++it)
            m_slots.swapItemsAt(*it, *it + 1);
    }
    publish();
}

void PdfPagesModel::turn(int degrees) {
    bool any = false;
    for (Slot& slot : m_slots)
        if (m_selection.contains(slot.id)) {
            slot.turn = normalisedTurn(slot.turn + degrees);
            any = true;
        }
    if (any) publish();
}

void PdfPagesModel::remove() {
    // Refused when it would leave no slot at all; the slots and the selection then stay as they
    // are.
    if (m_selection.size() >= m_slots.size()) {
        m_error = L("A PDF needs at least one page. Keep one, or move the file to the Trash instead.");
        publish();
        return;
    }
    m_slots.removeIf([this](const Slot& slot) { return m_selection.contains(slot.id); });
    m_selection.clear();
    publish();
}

void PdfPagesModel::duplicate() {
    if (m_selection.isEmpty()) return;
    QList<Slot> repeated;
    QSet<QUuid> copies;
    for (const Slot& slot : std::as_const(m_slots)) {
        repeated.append(slot);
        if (!m_selection.contains(slot.id)) continue;
        // A copy needs an id of its own, since ids tell slots apart in the selection and in the
        // view's tiles. Page and turn are carried over, and the selection passes to the copies: A
        // B with A selected becomes A A' B with A' selected.
        const Slot copy{QUuid::createUuid(), slot.source, slot.turn};
        repeated.append(copy);
        copies.insert(copy.id);
    }
    m_slots = repeated;
    m_selection = copies;
    publish();
}

void PdfPagesModel::move(const QUuid& id, const QUuid& before) {
    if (id == before) return;
    const QSet<QUuid> group = m_selection.contains(id) ? m_selection : QSet<QUuid>{id};
    if (group.contains(before)) return;
    QList<Slot> moving, rest;
    qsizetype from = -1, to = -1;
    for (qsizetype i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        (group.contains(slot.id) ? moving : rest).append(slot);
        if (slot.id == id) from = i;
        if (slot.id == before) to = i;
    }
    qsizetype t = -1;
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (rest[i].id == before) t = i;
    if (t < 0) return;
    if (from < 0) from = 0;
    // Dragging forwards lands after the target, dragging backwards lands before it. A onto C in A
    // B C D: rest is B C D and t is 1, so A goes in at 2 and gives B C A D. D onto B: rest is A B
    // C and t is 1, which gives A D B C.
    const qsizetype at = from < to ? t + 1 : t;
    for (qsizetype i = 0; i < moving.size(); ++i)
        rest.insert(at + i, moving[i]);
    m_slots = rest;
    publish();
}

void PdfPagesModel::reset() {
    m_slots = freshSlots();
    m_selection.clear();
    publish();
}

// --- Reading ---

QList<PdfTools::PagePlan> PdfPagesModel::plan() const {
    QList<PdfTools::PagePlan> plan;
    plan.reserve(m_slots.size());
    for (const Slot& slot : m_slots)
        plan.append({slot.source, slot.turn});
    return plan;
}

bool PdfPagesModel::isUnchanged() const {
    return PdfTools::isUnchanged(plan(), m_pageCount);
}

QString PdfPagesModel::summary() const {
    const int n = m_pageCount;
    const int m = int(m_slots.size());
    if (isUnchanged()) return L("%1 · drag to reorder, select to turn or remove", pages(n));
    QStringList parts{pages(m)};
    if (m < n) parts.append(L("%1 taken out", QString::number(n - m)));
    if (m > n) parts.append(L("%1 added", QString::number(m - n)));
    const auto turned = std::count_if(m_slots.cbegin(), m_slots.cend(),
                                      [](const Slot& slot) { return slot.turn % 360 != 0; });
    if (turned > 0) parts.append(L("%1 turned", QString::number(turned)));
    return L("%1 — not saved yet", parts.join(QStringLiteral(" · ")));
}

namespace {

// A page drawn 260 points square at twice the pixels, its shape kept, on
// white as paper; null when it can't be drawn.
QImage drawnPage(PdfTools::RenderedDocument& doc, int source) {
    const QSizeF points = doc.document().pagePointSize(source);
    if (points.width() <= 0 || points.height() <= 0) return {};
    // A page of 612 by 792 becomes 402 by 520. A very thin page could round to a side of 0, so
    // each side is at least 1.
    const QSize pixels = points.scaled(QSizeF(520, 520), Qt::KeepAspectRatio).toSize().expandedTo({1, 1});
    const QImage drawn = doc.document().render(source, pixels);
    if (drawn.isNull()) return {};
    QImage image(drawn.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, drawn);
    return image;
}

// Pages are drawn for every page model one at a time, in the order asked
// for, on the processor pool. The queue lives as long as the program.
SerialQueue& pageDrawer() {
    static SerialQueue* queue = new SerialQueue;
    return *queue;
}

} // namespace

QImage PdfPagesModel::thumbnail(int source) {
    if (const auto found = m_thumbs.constFind(source); found != m_thumbs.constEnd()) return *found;
    if (!m_doc || source < 0 || source >= m_pageCount) return {};
    // Tiles ask on each repaint, so a page already queued isn't queued again.
    if (m_drawing.contains(source)) return {};
    m_drawing.insert(source);
    QPointer<PdfPagesModel> self(this);
    std::shared_ptr<PdfTools::RenderedDocument> doc = m_doc;
    pageDrawer().start(WorkPools::cpu(), [self, doc, source, gone = m_gone] {
        if (*gone) return;
        const QImage image = drawnPage(*doc, source);
        // Sent to the application object, as the model may be destroyed by now; self is tested on
        // the main thread, where the model lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, source, image] {
                if (!self) return;
                self->m_drawing.remove(source);
                // A null image is stored too, so a page that can't be drawn isn't tried again.
                self->m_thumbs.insert(source, image);
                Q_EMIT self->thumbnailReady(source);
            },
            Qt::QueuedConnection);
    });
    return {};
}

// --- Saving ---

void PdfPagesModel::save(bool asCopy) {
    if (isUnchanged() || m_busy) return;
    m_busy = true;
    m_error.reset();
    publish();

    struct Outcome {
        OperationRecordPtr record;
        std::optional<QUrl> output;
        QString error;
    };
    const QUrl url = m_url;
    // Copied here, so edits made while the worker runs don't reach this save.
    const QList<PdfTools::PagePlan> plan = this->plan();
    const TrashCan& trash = PdfActions::trash();
    QPointer<PdfPagesModel> model(this);
    QPointer<FolderViewController> host = pane;
    WorkPools::forUrl(url)->start([url, plan, asCopy, &trash, model, host] {
        auto outcome = std::make_shared<Outcome>();
        outcome->record = OperationRecord::make(OperationRecord::Kind::other);
        if (asCopy) {
            try {
                const QUrl target = PdfTools::besideUrl(url, QStringLiteral("edited"));
                PdfTools::organise(url, plan, target);
                outcome->record->add(OperationRecord::Step::created(target));
                outcome->output = target;
            } catch (const std::exception& error) {
                outcome->error = PdfActions::describe(error);
            }
        } else {
            // The result is written to a scratch file first, so a failure in organise() comes
            // before the original is replaced. The scratch is discarded after success and failure
            // alike.
            const QUrl scratch = PdfTools::scratchUrl(url);
            try {
                PdfTools::organise(url, plan, scratch);
                PdfTools::replace(url, scratch, *outcome->record, trash);
                outcome->output = url;
            } catch (const std::exception& error) {
                outcome->error = PdfActions::describe(error);
            }
            PdfTools::discardScratch(scratch);
        }
        QMetaObject::invokeMethod(
            qApp,
            [outcome, model, host] {
                // An empty output is the sign of failure: it is set as the last step inside each
                // try.
                if (!outcome->output) {
                    if (!model) return;
                    model->m_busy = false;
                    model->m_error = outcome->error;
                    model->publish();
                    if (model->onSaved) model->onSaved(false);
                    return;
                }
                // The file has changed whether or not the page is still there.
                PdfActions::center().record(outcome->record);
                if (model) {
                    model->m_busy = false;
                    model->publish();
                }
                // Closing the window may destroy the view and with it the model, so busy is
                // cleared before and the model is tested again below.
                ToolWindow::close(QString::fromLatin1(toolIdentifier));
                const QUrl output = *outcome->output;
                if (host) host->selectAfterReload({output});
                if (model && model->onSaved) model->onSaved(true);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
