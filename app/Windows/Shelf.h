#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/TransferEngine.h"

#include <QList>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kestrove {

class OperationCenter;
class UserDefaults;

// One view of the shelf's list: drops files in, drags them out, Delete and
// Backspace take the selected rows off.
class ShelfTable : public QListWidget {
    Q_OBJECT
public:
    explicit ShelfTable(QWidget* parent = nullptr);
    std::function<void()> onDelete;
    std::function<QList<QUrl>()> urlsForRows; // the selected rows' items, for a drag
    std::function<void(const QList<QUrl>&)> onDrop;
    std::function<void(Qt::DropAction)> onDragEnded;

    // A drag from any shelf view is refused.
    static bool accepts(const QMimeData* data, QObject* source);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The shelf: file references the user collects, kept across runs under
// "Shelf" (the items' paths), shown in a floating tool panel and in any
// shelf module pane. Copy Here and Move Here put them into the active pane's
// folder through the operation centre. Main thread only.
class ShelfController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* key = "Shelf";

    class ShelfView : public QWidget {
    public:
        explicit ShelfView(QWidget* parent = nullptr);
        ShelfTable* table = nullptr;
        QLabel* count = nullptr;
        QPushButton* zipButton = nullptr;
    };

    ShelfController(OperationCenter& center, UserDefaults& defaults, QObject* parent = nullptr);
    static ShelfController& shared();

    const QList<QUrl>& urls() const { return m_urls; }
    // The panel, null until first built.
    QWidget* panel() const { return m_panel; }

    void toggle();
    void build();
    // Shows the panel without taking the focus from the application's windows.
    void showPanel();
    // Appends the URLs not on the shelf yet, in order, and saves.
    void add(const QList<QUrl>& urls);
    void clear();
    ShelfView* makeView(QWidget* parent = nullptr);

    // Copies or moves everything into the active pane's folder; beeps without one.
    void send(TransferEngine::Mode mode);
    // The same into a given folder.
    void send(TransferEngine::Mode mode, const QUrl& folder);
    // Makes one archive of the items through the operation centre (a
    // progress row after half a second, with a Stop); unavailable until an
    // archiver is set.
    // Worker; throws on failure, and when `stopped` answers true (then it leaves nothing behind).
    using Archiver =
        std::function<OperationRecordPtr(const QList<QUrl>&, const std::function<bool()>& stopped)>;
    void setArchiver(Archiver archiver);
    void zip();

    // "Drop files here", "1 item", "2 items".
    static QString countText(qsizetype count);

Q_SIGNALS:
    void changed();
    void refused();
    void sendEnded();

private:
    void save();
    void refreshViews();
    void removeSelected(ShelfTable* table);
    void dropMissing();

    OperationCenter& m_center;
    UserDefaults& m_defaults;
    QList<QUrl> m_urls;
    QPointer<QWidget> m_panel;
    QList<QPointer<ShelfView>> m_views;
    Archiver m_archiver;
};

} // namespace kestrove
