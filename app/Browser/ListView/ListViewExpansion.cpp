// The list view's folders that open in place: listed on a worker, kept by
// path, followed by a watcher and opened again after a reload.
#include "Browser/ListView/ListColumns.h"
#include "Browser/ListView/ListViewController.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderPins.h"
#include "FileCore/FolderWatcher.h"
#include "Support/Format.h"
#include "Support/IgnoredError.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QThreadPool>
#include <algorithm>
#include <atomic>

namespace kestrove {

namespace {

QUrl urlOfKey(const QString& key) {
    return FileUrl::fromPath(FileName::encode(key), true);
}

QString parentKey(const QString& key) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : key.left(slash);
}

bool isInside(const QString& key, const QString& folder) {
    return key.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool sameItems(const std::vector<std::unique_ptr<ListNode>>& nodes, const QList<FileItem>& items) {
    if (qsizetype(nodes.size()) != items.size()) return false;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!(nodes[i]->item == items[qsizetype(i)])) return false;
    return true;
}

} // namespace

void ListViewController::expandedRow(const QModelIndex& index) {
    OutlineNode* node = m_model->nodeAt(index);
    if (!node) return;
    if (node->isGroup()) {
        if (!m_restoringGroups) m_closedGroups.remove(static_cast<GroupNode*>(node)->title);
        return;
    }
    auto* folder = static_cast<ListNode*>(node);
    if (!ListOutlineModel::isExpandable(folder->item)) return;
    const QString key = ListColumns::pathKey(folder->item.url());
    m_expanded.insert(key, folder);
    // A folder opened again after a reload shows its last listing at once.
    if (auto prefill = m_reopen.find(key); prefill != m_reopen.end()) {
        const QList<FileItem> items = prefill.value();
        m_reopen.erase(prefill);
        if (!folder->children) m_model->setChildren(folder, items);
    }
    listChildren(folder);
    watchExpanded();
}

void ListViewController::collapsedRow(const QModelIndex& index) {
    OutlineNode* node = m_model->existingNodeAt(index);
    if (!node) return;
    if (node->isGroup()) {
        if (!m_restoringGroups) m_closedGroups.insert(static_cast<GroupNode*>(node)->title);
        return;
    }
    auto* folder = static_cast<ListNode*>(node);
    const QString key = ListColumns::pathKey(folder->item.url());
    // The folder and every open folder inside it are forgotten.
    for (auto it = m_expanded.begin(); it != m_expanded.end();) {
        if (it.key() == key || isInside(it.key(), key)) {
            m_realPaths.remove(it.key());
            it = m_expanded.erase(it);
        } else {
            ++it;
        }
    }
    m_model->setChildren(folder, std::nullopt);
    watchExpanded();
}

void ListViewController::listChildren(ListNode* node) {
    FileViewHost* pane = host();
    if (!pane) return;
    // The pane's order and hidden-file setting apply inside; its filter does not.
    const FolderContents& contents = pane->session().contents();
    const FileSortOrder order = contents.order();
    const bool showHidden = contents.showHidden();
    const QUrl url = node->item.url();
    const QString key = ListColumns::pathKey(url);
    const quint64 generation = m_generation;
    QPointer<ListViewController> weak(this);
    WorkPools::forUrl(url)->start([weak, url, key, order, showHidden, generation] {
        QList<FileItem> listing;
        try {
            listing = DirectoryLister::list(url);
        } catch (const std::exception&) {
            // A folder that cannot be read opens to no rows.
            noteIgnoredError("An expanded folder couldn't be listed", true);
        }
        const QStringList pins = FolderPins::shared().namesIn(url);
        FolderContents folder({}, order, showHidden, QString(), Format::kindText);
        folder.setPinned(QSet<QString>(pins.begin(), pins.end()));
        folder.replace(std::move(listing));
        QList<FileItem> items;
        items.reserve(folder.visible().size());
        for (const FileItem& item : folder.visible())
            items.append(item);
        const QByteArray real = FileCalls::realPath(FileUrl::path(url));
        const QString realKey = real.isEmpty() ? key : FileName::decode(real);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, key, items, realKey] {
                if (weak) weak->childrenListed(generation, key, items, realKey);
            },
            Qt::QueuedConnection);
    });
}

void ListViewController::childrenListed(quint64 generation, const QString& key, const QList<FileItem>& items,
                                        const QString& realPath) {
    // A listing made before a reload belongs to rows that no longer exist.
    if (generation != m_generation) return;
    ListNode* node = m_expanded.value(key);
    if (!node) return;
    m_realPaths.insert(key, realPath);
    if (!node->children || !sameItems(*node->children, items)) replaceChildren(node, items);
    reopen();
}

void ListViewController::replaceChildren(ListNode* node, const QList<FileItem>& items) {
    const QString key = ListColumns::pathKey(node->item.url());
    // Open folders inside stay open; those whose rows a change of order
    // replaces open again by path with their last listing.
    QHash<QString, QList<FileItem>> inside;
    for (auto it = m_expanded.cbegin(); it != m_expanded.cend(); ++it) {
        if (!isInside(it.key(), key)) continue;
        QList<FileItem> listing;
        if (it.value()->children)
            for (const auto& child : *it.value()->children)
                listing.append(child->item);
        inside.insert(it.key(), listing);
    }
    const QList<QUrl> selected = selectedURLs();
    m_model->setChildren(node, items);
    for (auto it = inside.cbegin(); it != inside.cend(); ++it)
        if (!m_expanded.contains(it.key())) m_reopen.insert(it.key(), it.value());
    reopen();
    if (selectedURLs() != selected) select(selected, false);
}

void ListViewController::reopen() {
    if (m_reopen.isEmpty() || !m_outline) return;
    // Parents before the folders inside them.
    QStringList keys = m_reopen.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : keys) {
        if (!m_reopen.contains(key)) continue;
        const QModelIndex index = find(urlOfKey(key)).index;
        if (index.isValid()) {
            const FileItem* item = m_model->itemAt(index);
            if (!item || !ListOutlineModel::isExpandable(*item) || m_outline->isExpanded(index)) {
                m_reopen.remove(key);
                continue;
            }
            m_outline->expand(index); // takes the listing kept under the key
            m_reopen.remove(key);
            continue;
        }
        // Not shown yet: wait while its parent's listing is on its way.
        const QString parent = parentKey(key);
        ListNode* folder = m_expanded.value(parent);
        const bool pending = (folder && !folder->children) || m_reopen.contains(parent);
        if (!pending) m_reopen.remove(key);
    }
}

// The watcher and the number of the newest set asked for: a watch that an
// older call starts late leaves the newer set in place.
struct ListViewController::ExpandedWatch {
    explicit ExpandedWatch(FolderWatcher::Handler handler) : watcher(0.15, std::move(handler)) {}
    FolderWatcher watcher;
    std::atomic<quint64> wanted{0};
};

void ListViewController::watchExpanded() {
    if (m_expanded.isEmpty()) {
        m_expandedWatcher.reset();
        return;
    }
    if (!m_expandedWatcher) {
        QPointer<ListViewController> weak(this);
        m_expandedWatcher = std::make_shared<ExpandedWatch>([weak](const QSet<QString>& changed) {
            // On the watcher's thread: only hand the report to the main thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, changed] {
                    if (weak) weak->refreshExpanded(changed);
                },
                Qt::QueuedConnection);
        });
    }
    QList<QUrl> urls;
    for (auto it = m_expanded.cbegin(); it != m_expanded.cend(); ++it)
        urls.append(urlOfKey(it.key()));
    // Starting a watch resolves and opens each folder, which can wait on a
    // hung mount: on the folders' pool, never on the main thread.
    const quint64 number = ++m_expandedWatcher->wanted;
    WorkPools::run(WorkPools::forUrls(urls), [watch = m_expandedWatcher, urls, number] {
        watch->watcher.watch(urls, [&] { return watch->wanted.load() == number; });
    });
}

void ListViewController::refreshExpanded(const QSet<QString>& changed) {
    QList<ListNode*> relist;
    for (auto it = m_expanded.cbegin(); it != m_expanded.cend(); ++it)
        if (changed.contains(m_realPaths.value(it.key(), it.key()))) relist.append(it.value());
    for (ListNode* node : relist)
        listChildren(node);
}

} // namespace kestrove
