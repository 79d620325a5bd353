#pragma once

#include <QPointer>
#include <QTableView>

namespace kestrove {

class RemoteBrowserWindowController;

// The listing of a server window: rows of the window's items, multiple
// selection, no sorting; double click opens, the context menu and the keys
// it leaves go to the window's commands, and file drops upload.
class RemoteServerTable : public QTableView {
    Q_OBJECT
public:
    RemoteServerTable(RemoteBrowserWindowController* controller, QWidget* parent);

    // The local file URLs a drag carries (server locations and others left out).
    static QList<QUrl> fileUrls(const QMimeData* data);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool acceptable(QDropEvent* event) const;
    QPointer<RemoteBrowserWindowController> m_controller;
};

} // namespace kestrove
