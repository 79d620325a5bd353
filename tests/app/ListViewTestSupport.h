#pragma once

// What the list view's tests share: a pane that records what its list asks
// of it, and ways to find the list and its rows.
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "common/TestSupport.h"

#include <QMimeData>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace kestrove::test {

// A pane that records what its list view asks of it.
class RecordingPane : public FolderViewController {
public:
    // Whatever view an earlier test left stored, these panes show the list.
    explicit RecordingPane(const QUrl& folder) : FolderViewController(folder) {
        setViewMode(ViewMode::list, false);
    }
    bool rename(const FileItem& item, const QString& name) override {
        renamed.append({item.name, name});
        return true;
    }
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override {
        drops.append({urls, into, operation});
        return true;
    }
    void open(const QList<FileItem>& items, bool) override {
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name);
        opened.append(names);
    }
    QMenu* contextMenu(const QList<FileItem>& items) override {
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name);
        menus.append(names);
        return nullptr;
    }
    struct Drop {
        QList<QUrl> urls;
        QUrl into;
        Qt::DropAction operation;
    };
    QList<std::pair<QString, QString>> renamed;
    QList<Drop> drops;
    QList<QStringList> menus;
    QList<QStringList> opened;
};

inline ListViewController& listOf(FolderViewController& pane) {
    auto* list = dynamic_cast<ListViewController*>(pane.fileView());
    if (!list) {
        // A pane that opened in another view mode: no list to check.
        ADD_FAILURE() << "the pane shows no list";
        std::abort();
    }
    return *list;
}

inline bool listed(FolderViewController& pane) {
    return test::waitFor([&] { return pane.isListed(); });
}

// The row of the item with this name under `parent`.
inline QModelIndex rowNamed(ListOutlineModel& model, const QString& name, const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (const FileItem* item = model.itemAt(index); item && item->name == name) return index;
    }
    return {};
}

inline void setModified(const QByteArray& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.constData(), times), 0);
}

// Pastes the pane's folder items the way a drag from elsewhere does.
inline QMimeData* filesData(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

} // namespace kestrove::test
