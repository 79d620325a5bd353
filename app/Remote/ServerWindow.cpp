/*
 * Runs a window per server that lists a remote folder and works on it one operation at a time.
 * Navigation changes m_path, empties the rows and queues a reload through run(). startNext() hands
 * the front operation to a pool thread, and operationEnded() takes the result back on the main
 * thread, fills the rows and starts the next. m_running counts waiting and current operations
 * together; the progress bar and the Stop button stay until it reaches zero. The pool thread works
 * on copies and shared pointers and leaves the window's state to the main thread.
 */
#include "Remote/ServerWindow.h"

#include "Design/Appearance.h"
#include "Design/Modal.h"
#include "Design/Symbols.h"
#include "FileCore/NameKey.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/S3Client.h"
#include "Operations/OperationCenter.h"
#include "Remote/ServerWindowTable.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QScreen>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// Maps a server's id to its open window. The guarded pointers turn null when a window is deleted,
// so a lookup can't return a dead one.
QHash<QUuid, QPointer<RemoteBrowserWindowController>>& registry() {
    static QHash<QUuid, QPointer<RemoteBrowserWindowController>> windows;
    return windows;
}

// The program's own errors carry a description meant for people; other exceptions have just
// what().
QString errorText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->description();
    return QString::fromUtf8(error.what());
}

QIcon iconFor(const RemoteItem& item) {
    if (item.isFolder) return QIcon::fromTheme(QStringLiteral("folder"));
    static QMimeDatabase database;
    // The type is judged by the extension alone, because the file is on the server and there is no
    // local content to look into.
    const QMimeType type = database.mimeTypeForFile(item.name(), QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(
        type.iconName(),
        QIcon::fromTheme(type.genericIconName(), QIcon::fromTheme(QStringLiteral("text-x-generic"))));
}

// Each server has its own key, so windows of different servers remember their places separately.
QString frameKey(const QUuid& id) {
    return QStringLiteral("RemoteBrowser-") + remoteServerIdText(id);
}

} // namespace

// ---------------------------------------------------------------- throttle

ProgressThrottle::ProgressThrottle(Update update, Clock clock)
    : m_update(std::move(update)), m_clock(std::move(clock)) {
    // The clock counts in seconds, as pass() expects. A caller may hand in its own clock to
    // control the time.
    if (!m_clock) m_clock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
}

bool ProgressThrottle::pass(int64_t done, int64_t total, double now) {
    std::lock_guard guard(m_lock);
    // Lets a report through at most every 0.1 seconds, except the last one. After a report at
    // 10.00, 500 of 1000 at 10.05 is dropped, while 1000 of 1000 at 10.05 passes, so the bar still
    // reaches its end. The lock guards m_last, since reports may come from several threads.
    if (now - m_last < 0.1 && done < total) return false;
    m_last = now;
    return true;
}

// The returned function holds a plain pointer to this throttle, so the throttle has to outlive it.
// startNext() sees to that by keeping a shared pointer in the pool task.
RemoteProgress ProgressThrottle::report() {
    return [this](int64_t done, int64_t total) {
        if (!pass(done, total, m_clock())) return;
        // The update is copied into the queued call, which may run on the main thread after the
        // throttle is gone.
        Update update = m_update;
        QMetaObject::invokeMethod(
            qApp, [update, done, total] { update(done, total); }, Qt::QueuedConnection);
    };
}

// ---------------------------------------------------------------- registry

RemoteBrowserWindowController* RemoteBrowserWindowController::show(const RemoteServer& server,
                                                                   Opening opening) {
    if (RemoteBrowserWindowController* existing = registry().value(server.id)) {
        // The base class is named because this class's static show() hides the inherited one;
        // close() below does the same.
        existing->QMainWindow::show();
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    std::shared_ptr<RemoteFileSystem> fs;
    try {
        // The client is made before the window, so a failure leaves no empty window behind: the
        // user gets an alert and the caller gets null.
        fs = opening.makeClient ? opening.makeClient(server) : RemoteServerStore::shared().fileSystem(server);
    } catch (const std::exception& error) {
        const QString title =
            QStringLiteral("“") + server.displayName() + QStringLiteral("” can't be opened.");
        if (opening.alert)
            opening.alert(title, errorText(error));
        else
            OperationCenter::shared().alert(title, errorText(error));
        return nullptr;
    }
    auto* controller = new RemoteBrowserWindowController(server, std::move(fs), std::move(opening));
    // Registered before the first load, so that another show() for this server finds this window
    // instead of making a second one.
    registry().insert(server.id, controller);
    controller->QMainWindow::show();
    controller->load(QStringLiteral("/"), true);
    return controller;
}

void RemoteBrowserWindowController::close(const QUuid& server) {
    if (RemoteBrowserWindowController* controller = registry().value(server))
        controller->QMainWindow::close();
}

const QHash<QUuid, QPointer<RemoteBrowserWindowController>>& RemoteBrowserWindowController::open() {
    return registry();
}

// ---------------------------------------------------------------- window

RemoteBrowserWindowController::RemoteBrowserWindowController(const RemoteServer& server,
                                                             std::shared_ptr<RemoteFileSystem> fs,
                                                             Opening opening)
    : QMainWindow(nullptr), m_server(server), m_fs(std::move(fs)), m_opening(std::move(opening)) {
    setObjectName(QStringLiteral("RemoteBrowserWindow"));
    // Closing deletes the window, which is why work still under way reaches it through guarded
    // pointers only.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setMinimumSize(520, 300);
    m_subtitle = kindText(server.kind);
    buildContent();
    resize(760, 500);
    // Without a usable saved frame the window is centred. On an available area of 1920 by 1080 at
    // the origin, a window of 760 by 500 goes to (580, 290).
    if (!restoreFrame()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    updateButtons();
}

RemoteBrowserWindowController::~RemoteBrowserWindowController() {
    if (m_currentContext) m_currentContext->cancel();
    auto& windows = registry();
    for (auto it = windows.begin(); it != windows.end();) {
        // The guarded pointer still points here while this destructor runs, so a test for null
        // alone would miss the window's own entry. A newer window for the same server has another
        // address and keeps its entry.
        if (it.value().isNull() || it.value() == this)
            it = windows.erase(it);
        else
            ++it;
    }
}

QTableView* RemoteBrowserWindowController::table() const {
    return m_table;
}

QString RemoteBrowserWindowController::kindText(RemoteServer::Kind kind) {
    return RemoteServer::title(kind);
}

QToolButton* RemoteBrowserWindowController::symbolButton(const QString& symbol, const QString& title,
                                                         const std::function<void()>& action) {
    auto* button = new QToolButton(this);
    const QIcon icon = Symbols::icon(symbol);
    button->setIcon(icon);
    button->setText(title);
    // Without the symbol in the icon theme the title stands in for it.
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setAutoRaise(true);
    button->setObjectName(QStringLiteral("ServerWindowButton-") + title);
    connect(button, &QToolButton::clicked, this, action);
    return button;
}

void RemoteBrowserWindowController::buildContent() {
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(10, 8, 10, 8);
    top->setSpacing(6);
    m_backButton = symbolButton(QStringLiteral("chevron.left"), L("Back"), [this] { goBack(); });
    m_upButton = symbolButton(QStringLiteral("arrow.up"), L("Enclosing Folder"), [this] { goUp(); });
    top->addWidget(m_backButton);
    top->addWidget(m_upButton);
    m_pathLabel = new QLabel(QStringLiteral("/"), content);
    m_pathLabel->setObjectName(QStringLiteral("ServerWindowPath"));
    m_pathLabel->setTextFormat(Qt::PlainText); // the server's names are never markup
    QFont pathFont = m_pathLabel->font();
    pathFont.setPointSizeF(13);
    pathFont.setWeight(QFont::DemiBold);
    m_pathLabel->setFont(pathFont);
    m_pathLabel->setMinimumWidth(40);
    // With the width ignored, a long path is cut off instead of forcing the window wider. The
    // status line below follows the same rule.
    m_pathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(m_pathLabel, 1);
    top->addWidget(
        symbolButton(QStringLiteral("folder.badge.plus"), L("New Folder"), [this] { newFolder(); }));
    top->addWidget(
        symbolButton(QStringLiteral("square.and.arrow.up"), L("Upload…"), [this] { uploadPicked(); }));
    top->addWidget(symbolButton(QStringLiteral("square.and.arrow.down"), L("Download To…"),
                                [this] { downloadPicked(); }));
    // The button is made only if the server can share links, so m_shareButton may be null and has
    // to be tested before use.
    if (m_fs->capabilities().shareLinks) {
        m_shareButton =
            symbolButton(QStringLiteral("link"), L("Copy Share Link…"), [this] { copyShareLink(); });
        top->addWidget(m_shareButton);
    }
    // Parts of uploads the server kept take room in the bucket.
    if (dynamic_cast<S3Client*>(m_fs.get())) {
        m_unfinishedButton = symbolButton(QStringLiteral("tray.full.fill"), L("Unfinished Uploads…"),
                                          [this] { showUnfinishedUploads(); });
        top->addWidget(m_unfinishedButton);
    }
    top->addWidget(symbolButton(QStringLiteral("arrow.clockwise"), L("Refresh"), [this] { refresh(); }));
    column->addLayout(top);

    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({L("Name"), L("Size"), L("Date Modified")});
    // The size and date in the grey of the scheme shown, also after a switch
    // of scheme while the window is open (the other scheme's grey can hardly
    // be read on this one's list).
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        for (int row = 0; row < m_model->rowCount(); ++row)
            for (const int column : {1, 2})
                if (QStandardItem* cell = m_model->item(row, column))
                    cell->setForeground(Theme::secondaryText());
    });
    m_table = new RemoteServerTable(this, content);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->resizeSection(0, 380);
    m_table->horizontalHeader()->resizeSection(1, 90);
    m_table->horizontalHeader()->resizeSection(2, 170);
    m_table->horizontalHeader()->setMinimumSectionSize(60);
    column->addWidget(m_table, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 4, 12, 6);
    bottom->setSpacing(8);
    m_status = new QLabel(content);
    m_status->setObjectName(QStringLiteral("ServerWindowStatus"));
    m_status->setTextFormat(Qt::PlainText); // it quotes the server's names
    QFont statusFont = m_status->font();
    statusFont.setPointSizeF(11.5);
    m_status->setFont(statusFont);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, Theme::secondaryText());
    m_status->setPalette(statusPalette);
    bottom->addWidget(m_status, 1);
    m_bar = new QProgressBar(content);
    m_bar->setObjectName(QStringLiteral("ServerWindowProgress"));
    m_bar->setFixedWidth(160);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(8);
    // A range from 0 to 0 makes the bar show plain activity, for work whose size isn't known yet.
    m_bar->setRange(0, 0);
    m_bar->hide();
    bottom->addWidget(m_bar);
    m_cancelButton = symbolButton(QStringLiteral("xmark.circle.fill"), L("Stop"), [this] { cancelAll(); });
    m_cancelButton->setAccessibleName(L("Cancel"));
    m_cancelButton->hide();
    bottom->addWidget(m_cancelButton);
    column->addLayout(bottom);
    setCentralWidget(content);
}

void RemoteBrowserWindowController::setStatusText(const QString& text) {
    const QString shown = DisplayName::quoted(text);
    m_status->setToolTip(DisplayName::tip(shown));
    // Before the first layout the label can be very narrow, so at least 200 pixels are assumed;
    // otherwise hardly any of the text would be left.
    m_status->setText(
        m_status->fontMetrics().elidedText(shown, Qt::ElideMiddle, std::max(m_status->width(), 200)));
    // Keeps the whole text, since the label itself may hold a shortened form.
    m_status->setProperty("fullText", text);
}

QString RemoteBrowserWindowController::pathText(const QString& displayName, const QString& path) {
    // The root shows the server's name alone. For a server "Files", the path "/a/b" reads
    // "Files/a/b".
    return path == u"/" ? displayName : displayName + path;
}

QString RemoteBrowserWindowController::folderTitle() const {
    return m_path == u"/" ? m_server.displayName() : RemotePath::name(m_path);
}

// Has to run after each change of m_path or m_back, as the buttons, the path label and the window
// title are all derived from them.
void RemoteBrowserWindowController::updateButtons() {
    m_backButton->setEnabled(!m_back.isEmpty());
    m_upButton->setEnabled(m_path != u"/");
    const QString text = DisplayName::visible(pathText(m_server.displayName(), m_path));
    m_pathLabel->setText(text);
    m_pathLabel->setToolTip(DisplayName::tip(text));
    // The desktop's title bars have no subtitle: it follows the title.
    setWindowTitle(DisplayName::windowTitle(DisplayName::visible(folderTitle()) + QStringLiteral(" — ") + m_subtitle));
}

// ---------------------------------------------------------------- navigation

void RemoteBrowserWindowController::load(const QString& path, bool remember) {
    const QString target = RemotePath::normalize(path);
    // Loading the folder already shown adds no step, so Back doesn't lead to the same place. The
    // old path has to be stored before m_path is overwritten.
    if (remember && target != m_path) m_back.append(m_path);
    m_path = target;
    // The old rows go at once, so nobody can act on items of the previous folder while the new one
    // loads.
    m_items.clear();
    reloadRows();
    updateButtons();
    run(L("Loading…"), true, {});
}

void RemoteBrowserWindowController::goBack() {
    if (m_back.isEmpty()) return;
    // The path comes off the history and the folder being left is not added to it. Going through
    // load() with remember set would make Back swing between two folders.
    m_path = RemotePath::normalize(m_back.takeLast());
    m_items.clear();
    reloadRows();
    updateButtons();
    run(L("Loading…"), true, {});
}

void RemoteBrowserWindowController::goUp() {
    if (m_path == u"/") return;
    load(RemotePath::parent(m_path), true);
}

void RemoteBrowserWindowController::refresh() {
    run(L("Loading…"), true, {});
}

// ---------------------------------------------------------------- runner

void RemoteBrowserWindowController::run(const QString& label, bool reload, Work work) {
    Operation op{QUuid::createUuid(), label, reload, std::move(work)};
    // Counted when queued, not when started, so the bar stays up between two operations.
    ++m_running;
    setStatusText(label);
    m_bar->setRange(0, 0);
    m_bar->show();
    m_cancelButton->show();
    m_waiting.push_back(std::move(op));
    // While another operation runs this one just waits; operationEnded() starts it later.
    if (!m_current) startNext();
}

void RemoteBrowserWindowController::startNext() {
    while (!m_current && !m_waiting.empty()) {
        Operation op = std::move(m_waiting.front());
        m_waiting.pop_front();
        // m_cancelled stays set until the count reaches zero, so one Stop ends everything waiting.
        // Each of these still goes through finishOperation() to keep the count right.
        if (m_cancelled || m_closed) {
            // Stopped before it began: it ends without doing its work.
            finishOperation();
            continue;
        }
        m_current = op.id;
        setStatusText(op.label);
        m_bar->setRange(0, 0);
        m_bar->show();
        m_cancelButton->show();

        QPointer<RemoteBrowserWindowController> weak(this);
        const QString label = op.label;
        auto throttle = std::make_shared<ProgressThrottle>([weak, label](int64_t done, int64_t total) {
            if (weak) weak->showProgress(label, done, total);
        });
        auto context = std::make_shared<TransferContext>();
        // The window keeps the context so that Stop, closing and the destructor can cancel the
        // work while the pool thread is using it.
        m_currentContext = context;
        // This shared pointer keeps the client alive until the task is done, even if the window is
        // deleted first.
        std::shared_ptr<RemoteFileSystem> fs = m_fs;
        // The folder is read when the operation starts, not when it was queued. operationEnded()
        // compares it with the folder shown by then.
        const QString listedPath = m_path;
        // On the server's own pool: a server that stops answering holds back
        // only its own windows.
        QThreadPool* const pool =
            WorkPools::forUrl(RemoteLocation(m_server.id, QStringLiteral("/")).url(true));
        pool->start([weak, op, throttle, context, fs, listedPath] {
            MainStep step;
            std::optional<QList<RemoteItem>> listing;
            std::optional<QString> failure;
            bool cancelled = false;
            try {
                // The work comes before the listing, so the rows show its result. If it throws, no
                // listing is fetched.
                if (op.work) step = op.work(throttle->report(), *context);
                if (op.reload) listing = fs->list(listedPath, *context);
            } catch (const CancelledError&) {
                cancelled = true;
            } catch (const std::exception& error) {
                // A request cut short by Stop or by closing is a cancellation too.
                if (context->isCancelled())
                    cancelled = true;
                else
                    failure = errorText(error);
            }
            // Posted to the application, not to the window, which may be gone by now. The guarded
            // pointer is tested on the main thread, where windows are deleted, so it can't turn
            // null between the test and the call.
            QMetaObject::invokeMethod(
                qApp,
                [weak, op, step, listing, listedPath, failure, cancelled, throttle] {
                    if (weak) weak->operationEnded(op, step, listing, listedPath, failure, cancelled);
                },
                Qt::QueuedConnection);
        });
        return;
    }
}

void RemoteBrowserWindowController::operationEnded(const Operation& op, const MainStep& step,
                                                   const std::optional<QList<RemoteItem>>& listing,
                                                   const QString& listedPath,
                                                   const std::optional<QString>& failure, bool cancelled) {
    if (m_current != op.id) return;
    // Cleared before step() runs: a step that calls run() can then start its operation straight
    // away, and the startNext() at the end finds it current and does nothing.
    m_current.reset();
    m_currentContext.reset();
    if (!failure && !cancelled) {
        // The part of the work that touches the window runs here on the main thread. It comes
        // before the path check because it may itself move to another folder.
        if (step) step();
        // A listing of a folder the window has left meanwhile is not shown.
        if (listing && listedPath == m_path) applyListing(*listing);
    } else if (failure) {
        present(*failure, op.label);
    }
    // Reached on success, failure and cancellation alike, since every run() has to be matched by
    // one decrement.
    finishOperation();
    startNext();
}

void RemoteBrowserWindowController::finishOperation() {
    --m_running;
    if (m_running > 0) return;
    m_running = 0;
    // Reset only now that nothing waits. Earlier, the operations still queued behind a Stop would
    // run after all.
    m_cancelled = false;
    m_bar->hide();
    m_cancelButton->hide();
    showCount();
}

void RemoteBrowserWindowController::cancelAll() {
    // With nothing running, the flag would stay set and swallow the next operation before it
    // began.
    if (m_running < 1) return;
    m_cancelled = true;
    // Cancelling only asks the work to stop; the count goes down when its result arrives in
    // operationEnded().
    if (m_currentContext) m_currentContext->cancel();
}

void RemoteBrowserWindowController::showProgress(const QString& label, int64_t done, int64_t total) {
    // Reports are queued, so one can arrive after everything has ended. It must not write over the
    // item count.
    if (m_running < 1) return;
    if (total > 0) {
        m_bar->setRange(0, 1000);
        // Byte counts can exceed an int, so the bar runs in thousandths: 3 GB of 4 GB gives 750.
        // More bytes than announced stop at 1000.
        m_bar->setValue(int(std::min<double>(1.0, double(done) / double(total)) * 1000));
        setStatusText(L("%1 %2 of %3", label, Format::byteCount(done), Format::byteCount(total)));
    } else if (done > 0) {
        setStatusText(label + u' ' + Format::byteCount(done));
    }
}

QString RemoteBrowserWindowController::countText(qsizetype count) {
    if (count == 0) return L("Empty folder");
    return LN("%n item", "%n items", count);
}

void RemoteBrowserWindowController::showCount() {
    setStatusText(countText(m_items.size()));
}

QString RemoteBrowserWindowController::failureMessage(const QString& label) {
    QString text = label;
    // A label such as "Loading…" names work in progress; without its ellipsis it becomes "Loading
    // didn't finish."
    if (text.endsWith(u'…')) text.chop(1);
    return L("%1 didn't finish.", text);
}

void RemoteBrowserWindowController::present(const QString& error, const QString& label) {
    auto* alert = new PaneAlert;
    alert->alertStyle = PaneAlert::Style::warning;
    alert->messageText = failureMessage(label);
    alert->informativeText = error;
    // The alert has to live until it is answered, so it is made on the heap and deleted in its own
    // handler. A hidden window can't carry a sheet, so the alert then has no parent.
    alert->beginSheetModal(isVisible() ? this : nullptr, [alert](int) { delete alert; });
}

// ---------------------------------------------------------------- rows

QList<RemoteItem> RemoteBrowserWindowController::ordered(QList<RemoteItem> items) {
    // The file lists' natural order: numbers by value, case ignored.
    std::vector<std::pair<NameKey, RemoteItem>> keyed;
    // The sort keys are made once per item instead of in each comparison, which matters in large
    // folders.
    keyed.reserve(size_t(items.size()));
    for (const RemoteItem& item : items)
        keyed.emplace_back(NameKey(item.name()), item);
    // Folders come first, then names in order: folder "b" stands before the files "a2" and "a10".
    // Items with equal keys keep the server's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.isFolder != b.second.isFolder) return a.second.isFolder;
        return a.first < b.first;
    });
    QList<RemoteItem> result;
    result.reserve(items.size());
    for (const auto& entry : keyed)
        result.append(entry.second);
    return result;
}

QList<RemoteItem> RemoteBrowserWindowController::selectedItems() const {
    QList<int> rows;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected)
        rows.append(index.row());
    // Selected rows may come in the order they were picked; sorting gives the items in the order
    // of the list.
    std::sort(rows.begin(), rows.end());
    // A clicked row outside the selection replaces it. With rows 1 and 2 selected, row 5 gives
    // just row 5, while row 2 gives both. A negative value means that no row was clicked.
    if (m_clickedRow >= 0 && !rows.contains(m_clickedRow)) rows = {m_clickedRow};
    QList<RemoteItem> result;
    // Rows are checked against m_items, which load() empties, so a leftover row number yields
    // nothing instead of reading past the end.
    for (int row : rows)
        if (row >= 0 && row < m_items.size()) result.append(m_items[row]);
    return result;
}

void RemoteBrowserWindowController::applyListing(const QList<RemoteItem>& listing) {
    // Selected items are remembered by path, since row numbers may shift in the new listing. This
    // has to happen before m_items is replaced, because selectedItems() looks the rows up there.
    QStringList keep;
    for (const RemoteItem& item : selectedItems())
        keep.append(item.path);
    m_items = ordered(listing);
    reloadRows();
    selectPaths(keep);
    updateButtons();
    if (m_shareButton) m_shareButton->setEnabled(true);
}

void RemoteBrowserWindowController::selectPaths(const QStringList& paths) {
    QItemSelection selection;
    // Paths that are no longer in the folder match nothing and simply drop out of the selection.
    for (int row = 0; row < m_items.size(); ++row)
        if (paths.contains(m_items[row].path))
            selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Row n of the model must stand for m_items[n], as selectedItems() and selectPaths() rely on it.
// Each change of m_items therefore has to be followed by this call.
void RemoteBrowserWindowController::reloadRows() {
    // Only the rows are removed; clear() on the model would take the column titles away too.
    m_model->removeRows(0, m_model->rowCount());
    const QLocale locale;
    for (const RemoteItem& item : m_items) {
        // A server's names show their control and direction characters as marks.
        auto* name = new QStandardItem(iconFor(item), DisplayName::visible(item.name()));
        auto* size = new QStandardItem(item.isFolder ? QStringLiteral("—") : Format::byteCount(item.size));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* modified =
            new QStandardItem(item.modified ? locale.toString(item.modified->toDateTime().toLocalTime(),
                                                              locale.dateFormat(QLocale::ShortFormat) + u' ' +
                                                                  locale.timeFormat(QLocale::ShortFormat))
                                            : QString());
        for (QStandardItem* cell : {name, size, modified})
            cell->setEditable(false);
        size->setForeground(Theme::secondaryText());
        modified->setForeground(Theme::secondaryText());
        // The model takes ownership of the three cells and deletes them when the rows are removed.
        m_model->appendRow({name, size, modified});
    }
}

// ---------------------------------------------------------------- closing

void RemoteBrowserWindowController::closeEvent(QCloseEvent* event) {
    // Operations still waiting end without doing their work once this is set, and unlike
    // m_cancelled it is not reset when the count reaches zero.
    m_closed = true;
    m_cancelled = true;
    if (m_currentContext) m_currentContext->cancel();
    // The entry goes now, not at deletion, so a show() in between makes a new window instead of
    // returning this one.
    registry().remove(m_server.id);
    saveFrame();
    QMainWindow::closeEvent(event);
}

void RemoteBrowserWindowController::saveFrame() {
    UserDefaults::standard().setData(frameKey(m_server.id), saveGeometry());
}

bool RemoteBrowserWindowController::restoreFrame() {
    const std::optional<QByteArray> frame = UserDefaults::standard().dataValue(frameKey(m_server.id));
    // False both when nothing was saved and when Qt can't use the saved data; the constructor then
    // centres the window.
    return frame && restoreGeometry(*frame);
}

void RemoteBrowserWindowController::keyPressEvent(QKeyEvent* event) {
    // Keys that handleKey() doesn't take go on to the base class, so Qt's usual handling still
    // applies.
    if (handleKey(event->key(), event->modifiers())) return;
    QMainWindow::keyPressEvent(event);
}

void RemoteBrowserWindowController::beep() const {
    Desk::shared().beep();
}

void RemoteBrowserWindowController::alert(const QString& title, const QString& text) const {
    // An alert function given when the window was opened takes precedence, as it does in show()
    // when the client can't be made.
    if (m_opening.alert)
        m_opening.alert(title, text);
    else
        OperationCenter::shared().alert(title, text);
}

} // namespace kestrove
