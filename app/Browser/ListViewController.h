#pragma once

#include "Browser/FileView.h"

#include <QObject>
#include <QPointer>
#include <QTreeView>

namespace kestrove {

// The list's tree view: offers every key press to its key handler first.
class FileOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit FileOutlineView(QWidget* parent = nullptr) : QTreeView(parent) {}
    std::function<bool(QKeyEvent*)> keyHandler;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The list view mode: one row per visible item with name, date, size and kind.
class ListViewController : public QObject, public FileView {
    Q_OBJECT
public:
    ListViewController();
    ~ListViewController() override;

    QWidget* view() override;
    QList<QUrl> selectedURLs() const override;
    QList<FileItem> selectedItems() const override;
    void select(const QList<QUrl>& urls, bool scroll) override;
    void contentsChanged(FolderSession::ChangeReason reason) override;
    // Renaming in place arrives with the rename command.
    void beginRenaming() override {}
    void focus() override;

    FileOutlineView* outlineView() const { return m_outline; }

protected:
    void hostChanged() override;

private:
    QList<int> selectedRows() const;
    QPointer<FileOutlineView> m_outline;
};

} // namespace kestrove
