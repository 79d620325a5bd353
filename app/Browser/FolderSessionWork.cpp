/*
 * Prepares folder contents away from the main thread and hands results back to it. The settings
 * are copied out of one FolderContents, then either applied to another or used to build a new one
 * from listed items. For large listings the items are also stored in the order they are shown, and
 * memory can be touched ahead of the main thread's need.
 */
#include "Browser/FolderSessionWork.h"

#include "FileCore/FolderPins.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <vector>

namespace kestrove::FolderSessionWork {

// Queued even when called on the main thread, so the step runs later from the event loop and not
// inside this call.
void onMain(std::function<void()> step) {
    // After the application object is gone nobody takes results any more.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

ContentsSettings ContentsSettings::of(const FolderContents& contents) {
    return {contents.order(),  contents.showHidden(), contents.filter(), contents.only(),
            contents.pinned(), contents.kindText,     contents.tagger()};
}

// The restriction is set only if either side has one, and pins stay as they are when none were
// captured. The kind naming and the tagger are not carried over here; make passes them to the
// constructor.
void ContentsSettings::applyTo(FolderContents& contents) const {
    contents.setOrder(order);
    contents.setShowHidden(showHidden);
    contents.setFilter(filter);
    if (only || contents.only()) contents.setOnly(only);
    if (pinned) contents.setPinned(*pinned);
}

FolderContents ContentsSettings::make(QList<FileItem> items, const QUrl& folder) const {
    FolderContents contents({}, order, showHidden, filter, kindText, tagger);
    if (only) contents.setOnly(only);
    if (pinned)
        contents.setPinned(*pinned);
    else {
        const QStringList names = FolderPins::shared().namesIn(folder);
        contents.setPinned(QSet<QString>(names.begin(), names.end()));
    }
    // Sorting by kind is left out here, so such a listing keeps the order it came in.
    if (items.size() >= largeListing && order.key != SortKey::kind)
        items = inShownOrder(std::move(items), contents.pinned());
    contents.replace(std::move(items));
    // A list measures its columns from its first rows on the main thread:
    // their kinds are named here, where naming a kind for the first time
    // (matching the type database's patterns) keeps no window waiting.
    if (contents.kindText) {
        const VisibleItems& shown = contents.visible();
        const qsizetype rows = std::min(shown.size(), namedKindRows);
        for (qsizetype row = 0; row < rows; ++row)
            contents.kindText(shown[row]);
    }
    return contents;
}

// Works out the shown order with a temporary FolderContents, then permutes the items to match.
// With items a, b, c and shown rows 2, 0, the result is c, a, b: items that aren't shown go last
// in their old order, so none is lost.
QList<FileItem> ContentsSettings::inShownOrder(QList<FileItem> items, const QSet<QString>& pins) const {
    QList<int32_t> rows;
    {
        FolderContents shown({}, order, showHidden, filter);
        shown.setPinned(pins);
        shown.replace(items);
        rows = shown.visible().order;
    } // the items are this function's alone again: moved, not copied
    bool arranged = true;
    for (qsizetype row = 0; arranged && row < rows.size(); ++row)
        arranged = rows[row] == row;
    if (arranged) return items;
    QList<FileItem> result;
    result.reserve(items.size());
    std::vector<uint8_t> placed(size_t(items.size()), 0);
    for (const int32_t at : rows) {
        result.append(std::move(items[at]));
        placed[size_t(at)] = 1;
    }
    for (qsizetype at = 0; at < items.size(); ++at)
        if (!placed[size_t(at)]) result.append(std::move(items[at]));
    return result;
}

// Lets the main thread allocate a block while this thread does the slow first write to its pages.
// The size is 64 bytes a row up to 24 MiB, a cap reached at 393,216 rows. Call it from a worker:
// on the main thread the queued step couldn't run, and the wait would last its full 100 ms.
void readyMainHeap(qsizetype rows) {
    constexpr qsizetype bytesPerRow = 64;
    constexpr size_t largest = size_t(24) << 20;
    if (rows < largeListing || !QCoreApplication::instance()) return;
    const size_t bytes = std::min(size_t(rows * bytesPerRow), largest);
    struct Block {
        std::mutex lock;
        std::condition_variable answered;
        void* memory = nullptr;
        bool given = false;
        bool abandoned = false;
    };
    // Shared with the queued step, which may run after this function has given up and returned.
    auto block = std::make_shared<Block>();
    onMain([block, bytes] {
        void* memory = std::malloc(bytes);
        std::lock_guard guard(block->lock);
        // Both flags change under the lock, so the two sides agree on who frees the block: the
        // step if the wait was abandoned, otherwise the waiting thread.
        if (block->abandoned) {
            std::free(memory);
            return;
        }
        block->memory = memory;
        block->given = true;
        block->answered.notify_one();
    });
    std::unique_lock guard(block->lock);
    if (!block->answered.wait_for(guard, std::chrono::milliseconds(100), [&] { return block->given; })) {
        block->abandoned = true;
        return;
    }
    // Volatile keeps the compiler from dropping writes that nobody reads.
    auto* pages = static_cast<volatile char*>(block->memory);
    if (!pages) return;
    for (size_t at = 0; at < bytes; at += 4096)
        pages[at] = 0;
    std::free(block->memory);
}

} // namespace kestrove::FolderSessionWork
