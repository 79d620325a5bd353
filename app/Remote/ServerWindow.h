#pragma once

#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/TransferContext.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTableView>
#include <QUuid>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QStandardItemModel;

namespace kestrove {

// Passes progress reports from any thread to the main thread, at most one
// every 0.1 s; a final report (done reaching total) always gets through.
class ProgressThrottle {
public:
    using Update = std::function<void(int64_t done, int64_t total)>;
    using Clock = std::function<double()>; // seconds, any origin

    explicit ProgressThrottle(Update update, Clock clock = {});
    // The reporter: callable from any thread; passed reports reach `update`
    // as separate tasks on the main thread.
    RemoteProgress report();
    // Whether a report at `now` passes (and, if so, notes it as the last one).
    bool pass(int64_t done, int64_t total, double now);

private:
    std::mutex m_lock;
    double m_last = 0;
    Update m_update;
    Clock m_clock;
};

class RemoteServerTable;

// A window that browses one saved server in a plain three-column table, with
// its own client and its own serial runner for every server operation
// (progress, status line, Stop, failure alerts). At most one per server.
class RemoteBrowserWindowController : public QMainWindow {
    Q_OBJECT
public:
    // Work of one operation: runs on a worker with a progress reporter and the
    // operation's context; may throw. What it returns (when set) runs on the
    // main thread after it succeeded, while the window still exists.
    using MainStep = std::function<void()>;
    using Work = std::function<MainStep(const RemoteProgress& report, const TransferContext& context)>;

    // What a window is opened with; an unset member takes the application's own.
    struct Opening {
        // Makes the server's client (the server store's).
        std::function<std::shared_ptr<RemoteFileSystem>(const RemoteServer& server)> makeClient;
        // Tells a failure (the application alert).
        std::function<void(const QString& title, const QString& text)> alert;
        // Shows a downloaded file (in a pane).
        std::function<void(const QUrl& local)> reveal;
    };

    // The window of the server: brought forward when open, else made with a
    // new client and loading "/". None (after an alert) when the client
    // can't be made.
    static RemoteBrowserWindowController* show(const RemoteServer& server, Opening opening = {});
    // Closes the server's window, if open.
    static void close(const QUuid& server);
    // The open windows by server identifier.
    static const QHash<QUuid, QPointer<RemoteBrowserWindowController>>& open();

    RemoteBrowserWindowController(const RemoteServer& server, std::shared_ptr<RemoteFileSystem> fs,
                                  Opening opening = {});
    ~RemoteBrowserWindowController() override;

    const RemoteServer& server() const { return m_server; }
    const std::shared_ptr<RemoteFileSystem>& fs() const { return m_fs; }
    const QString& path() const { return m_path; }
    const QList<RemoteItem>& items() const { return m_items; }
    const QStringList& back() const { return m_back; }
    int running() const { return m_running; }
    bool isCancelled() const { return m_cancelled; }

    // Navigation.
    void load(const QString& path, bool remember);
    void goBack();
    void goUp();
    void refresh();

    // The runner: operations run one after another in request order.
    void run(const QString& label, bool reload, Work work);
    // Stop: the running operation is cancelled, queued ones skip their work.
    void cancelAll();

    // The rows a command acts on: the clicked row when it is not selected,
    // else the selected rows in row order.
    QList<RemoteItem> selectedItems() const;
    // Replaces the rows with a listing (ordered) and keeps the selection by path.
    void applyListing(const QList<RemoteItem>& listing);
    void selectPaths(const QStringList& paths);
    void updateButtons();
    void showProgress(const QString& label, int64_t done, int64_t total);
    void showCount();
    void present(const QString& error, const QString& label);

    // Folders first, then names in natural order (numbers by value, case
    // ignored); equal names keep their order.
    static QList<RemoteItem> ordered(QList<RemoteItem> items);
    // "Empty folder", "1 item", "12 items".
    static QString countText(qsizetype count);
    // "Photos" at "/", "Photos/2024/May" below.
    static QString pathText(const QString& displayName, const QString& path);
    // "Loading… didn't finish." from "Loading…".
    static QString failureMessage(const QString& label);
    // The subtitle: the kind's text.
    static QString kindText(RemoteServer::Kind kind);

    // Widgets, for the commands and tests.
    QTableView* table() const;
    QLabel* pathLabel() const { return m_pathLabel; }
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_bar; }
    QToolButton* backButton() const { return m_backButton; }
    QToolButton* upButton() const { return m_upButton; }
    QToolButton* stopButton() const { return m_cancelButton; }
    QToolButton* shareButton() const { return m_shareButton; }
    QToolButton* unfinishedUploadsButton() const { return m_unfinishedButton; }
    QString subtitle() const { return m_subtitle; }
    void setStatusText(const QString& text);

    // ---- commands (ServerWindowCommands.cpp)
    void openSelected();
    void downloadPicked();
    void uploadPicked();
    void newFolder();
    void renameSelected();
    void duplicateSelected();
    void deleteSelected();
    void copyShareLink();
    // S3: lists the uploads in parts that were never completed or aborted,
    // with the room they take, and offers to remove them.
    void showUnfinishedUploads();
    // Uploads local files and folders into a server folder (the shown one when none).
    void upload(const QList<QUrl>& urls, const std::optional<QString>& into = std::nullopt);
    // Fills the context menu for the rows `selectedItems` gives now.
    void fillMenu(QMenu* menu);
    // Handles a key the table left; false passes it on.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // The name dialog: a trimmed, usable name, or none (a beep for an unusable one).
    std::optional<QString> ask(const QString& message, const QString& informative, const QString& value,
                               const QString& button, bool select);
    // The local folder a download of `item` goes into: `folder` when nothing
    // of its name is there, else a "Downloaded <date time>" subfolder.
    static QUrl freeLocalFolder(const QUrl& folder, const RemoteItem& item);
    // Drops: whether a drag may be dropped, and the server folder it goes into.
    bool acceptsDrop(const QList<QUrl>& urls, bool fromThisTable) const;
    QString dropFolder(int row) const;
    // Writes a dragged item to a local destination on a worker (no runner);
    // `done` gets the failure text or none, on the main thread.
    void writePromise(const std::optional<RemoteItem>& item, const QUrl& destination,
                      std::function<void(const std::optional<QString>& failure)> done);

    // The window's row whose context menu or double click is handled now (-1: none).
    void setClickedRow(int row) { m_clickedRow = row; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Operation {
        QUuid id;
        QString label;
        bool reload = false;
        Work work;
    };
    void buildContent();
    void startNext();
    void finishOperation();
    void operationEnded(const Operation& op, const MainStep& step,
                        const std::optional<QList<RemoteItem>>& listing, const QString& listedPath,
                        const std::optional<QString>& failure, bool cancelled);
    void reloadRows();
    void beep() const;
    void alert(const QString& title, const QString& text) const;
    QString folderTitle() const;
    QToolButton* symbolButton(const QString& symbol, const QString& title,
                              const std::function<void()>& action);
    void saveFrame();
    bool restoreFrame();

    RemoteServer m_server;
    std::shared_ptr<RemoteFileSystem> m_fs;
    Opening m_opening;
    QString m_path = QStringLiteral("/");
    QList<RemoteItem> m_items;
    QStringList m_back;
    RemoteServerTable* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
    QLabel* m_pathLabel = nullptr;
    QToolButton* m_backButton = nullptr;
    QToolButton* m_upButton = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    QToolButton* m_cancelButton = nullptr;
    QToolButton* m_shareButton = nullptr;
    QToolButton* m_unfinishedButton = nullptr;
    QString m_subtitle;

    std::deque<Operation> m_waiting;
    std::optional<QUuid> m_current;
    std::shared_ptr<TransferContext> m_currentContext;
    int m_running = 0;
    bool m_cancelled = false;
    bool m_closed = false;
    int m_clickedRow = -1;
};

} // namespace kestrove
