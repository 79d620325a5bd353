#include "Browser/Session/FolderSessionWork.h"

#include "FileCore/FolderPins.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <vector>

namespace kestrove::FolderSessionWork {

void onMain(std::function<void()> step) {
    // After the application object is gone nobody takes results any more.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

ContentsSettings ContentsSettings::of(const FolderContents& contents) {
    return {contents.order(),  contents.showHidden(), contents.filter(), contents.only(),
            contents.pinned(), contents.kindText,     contents.tagger()};
}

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
    // A view's layout asks every row of a large folder about its item on the
    // main thread: with the items in the order shown that walk reads memory
    // front to back instead of jumping across the whole listing.
    const bool arrange = items.size() >= largeListing && order.key != SortKey::kind;
    contents.replace(std::move(items));
    if (arrange) contents.arrangeAsShown();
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
    auto block = std::make_shared<Block>();
    onMain([block, bytes] {
        void* memory = std::malloc(bytes);
        std::lock_guard guard(block->lock);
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
    auto* pages = static_cast<volatile char*>(block->memory);
    if (!pages) return;
    for (size_t at = 0; at < bytes; at += 4096)
        pages[at] = 0;
    std::free(block->memory);
}

} // namespace kestrove::FolderSessionWork
