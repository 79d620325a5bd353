/*
 * Keeps one list of file URLs, shows it in any number of views, and copies, moves, zips or drags
 * out what it holds. User changes alter m_urls and then call save(), which stores the paths in the
 * defaults and has refreshViews() rebuild each view. Rows therefore follow the order of m_urls,
 * and the code uses a row number as an index into it. The table knows nothing of the list: it
 * reports keys, drags and drops through callbacks that makeView() sets. Checks for vanished files
 * run on a worker pool and come back to the controller.
 */
#include "Windows/Shelf.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Library/FlowRow.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>

namespace kestrove {

namespace {

// Asks the disk about each item, which can be slow, so both callers run it through WorkPools.
QSet<QUrl> missingOf(const QList<QUrl>& urls) {
    QSet<QUrl> missing;
    for (const QUrl& url : urls) {
        if (!PathCalls::exists(FileUrl::path(url))) missing.insert(url);
    }
    return missing;
}

// A push button no wider than its title and a little room on either side
// need, below the wider floor the style gives titled buttons: the shelf's
// three fit beside each other in a narrow pane.
class SnugButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Asks the style for a size twice, once as usual and once with the title passed as plain
    // contents, then takes the smaller width and the usual height. If the style wants 80 and the
    // snug size comes to 54, the button is 54 wide.
    QSize sizeHint() const override {
        const QSize full = QPushButton::sizeHint();
        QStyleOptionButton option;
        initStyleOption(&option);
        // Measured with the mnemonic flag so that the "&" marking a shortcut key adds no width.
        const QSize title = fontMetrics().size(Qt::TextShowMnemonic, option.text);
        // The style puts its floor under buttons with a title in the option:
        // the title's room is handed over as the contents instead.
        option.text.clear();
        option.rect.setSize(title);
        const QSize snug =
            style()->sizeFromContents(QStyle::CT_PushButton, &option, title + QSize(2 * roomBeside, 0), this);
        return {std::min(full.width(), snug.width()), full.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    // Applied on both sides, so a title 30 wide asks for contents of 42.
    static constexpr int roomBeside = 6;
};

} // namespace

// --- ShelfTable ---

ShelfTable::ShelfTable(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("shelfTable"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setTextElideMode(Qt::ElideMiddle);
    setUniformItemSizes(true);
}

// Refuses drags from any shelf table, not just this one, as all of them show the same list. A drag
// from another application has no source object, so the cast gives null and only the URLs decide.
bool ShelfTable::accepts(const QMimeData* data, QObject* source) {
    if (qobject_cast<ShelfTable*>(source)) return false;
    return data && !FileClipboard::urls(data).isEmpty();
}

// Both keys are consumed even when no handler is set; the rest go to the list's own handling.
void ShelfTable::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (onDelete) onDelete();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void ShelfTable::startDrag(Qt::DropActions) {
    // The items carry only names and icons, so the URLs come from the controller, matched by row.
    const QList<QUrl> urls = urlsForRows ? urlsForRows() : QList<QUrl>();
    if (urls.isEmpty()) return;
    auto* data = new QMimeData;
    QByteArray list;
    // The uri-list format ends each line with CR LF, the last one too.
    for (const QUrl& url : urls)
        list += FileClipboard::uri(url) + "\r\n";
    data->setData(QString::fromLatin1(FileClipboard::uriListType), list);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec() returns when the drag is over, so onDragEnded hears what the target really did. Copy
    // is the default, but the target may choose to move or link.
    const Qt::DropAction result =
        drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    if (onDragEnded) onDragEnded(result);
}

void ShelfTable::dragEnterEvent(QDragEnterEvent* event) {
    if (accepts(event->mimeData(), event->source())) {
        // The shelf only remembers where files are. Answering with a link tells the source that
        // nothing was moved, so it has no reason to delete its files. accept() keeps this choice,
        // where acceptProposedAction() would put the proposed action back.
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Gives the same answer as dragEnterEvent() for the whole table, in place of the item view's own
// decision by position.
void ShelfTable::dragMoveEvent(QDragMoveEvent* event) {
    if (accepts(event->mimeData(), event->source())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ShelfTable::dropEvent(QDropEvent* event) {
    if (!accepts(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    // The URLs are handed on before the event is answered, while its mime data is still there.
    if (onDrop) onDrop(FileClipboard::urls(event->mimeData()));
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

// --- ShelfController ---

ShelfController::ShelfView::ShelfView(QWidget* parent) : QWidget(parent) {}

ShelfController::ShelfController(OperationCenter& center, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_center(center), m_defaults(defaults) {
    // Paths are stored as decoded text and turned back into bytes here, the reverse of save().
    for (const QString& path : m_defaults.stringList(QString::fromLatin1(key)))
        if (!path.isEmpty()) m_urls.append(FileUrl::fromPath(FileName::encode(path)));
    // Items deleted meanwhile leave; the stored list loses them at the next save.
    dropMissing();
}

// The application object becomes the parent, so the first call has to come after it has been made.
ShelfController& ShelfController::shared() {
    static ShelfController* shelf = new ShelfController(OperationCenter::shared(), UserDefaults::standard(),
                                                        QCoreApplication::instance());
    return *shelf;
}

QString ShelfController::countText(qsizetype count) {
    if (count == 0) return L("Drop files here");
    return LN("%n item", "%n items", count);
}

// Works on a copy of the list and removes by URL, not by row, so items added or reordered while
// the check runs are not mixed up.
void ShelfController::dropMissing() {
    const QList<QUrl> urls = m_urls;
    if (urls.isEmpty()) return;
    WorkPools::run(
        WorkPools::forUrls(urls), this, [urls] { return missingOf(urls); },
        [this](const QSet<QUrl>& missing) {
            if (missing.isEmpty()) return;
            m_urls.removeIf([&](const QUrl& url) { return missing.contains(url); });
            refreshViews();
        });
}

// Follows a change to m_urls. It also refreshes the views, so callers need not do so themselves.
void ShelfController::save() {
    QJsonArray paths;
    for (const QUrl& url : m_urls)
        paths.append(FileName::decode(FileUrl::path(url)));
    m_defaults.setValue(QString::fromLatin1(key), paths);
    refreshViews();
}

void ShelfController::refreshViews() {
    // Made at the first refresh and kept, so later refreshes share one provider.
    static QFileIconProvider icons;
    // A view deleted by its parent leaves a null pointer here; these go first because the loop
    // below uses each pointer unchecked.
    m_views.removeIf([](const QPointer<ShelfView>& v) { return v.isNull(); });
    for (const QPointer<ShelfView>& view : m_views) {
        // Rebuilding from nothing also drops the selection, so a caller that needs the selected
        // rows must read them before save().
        view->table->clear();
        for (const QUrl& url : m_urls) {
            auto* item = new QListWidgetItem(DisplayName::visible(FileUrl::lastComponent(url)));
            item->setIcon(icons.icon(FileUrl::isDirectoryUrl(url) ? QFileIconProvider::Folder
                                                                  : QFileIconProvider::File));
            item->setToolTip(DisplayName::tip(DisplayName::visible(FileUrl::displayPath(url))));
            // The same height for each row, which setUniformItemSizes() in the table relies on.
            item->setSizeHint(QSize(0, 28));
            view->table->addItem(item);
        }
        view->count->setText(countText(m_urls.size()));
        // Depends only on there being an archiver; an empty shelf is caught when the button is
        // clicked.
        view->zipButton->setEnabled(bool(m_archiver));
    }
    Q_EMIT changed();
}

// Skips URLs already held and keeps the order: A, B with B, C added becomes A, B, C. Duplicates
// within `urls` fall away too.
void ShelfController::add(const QList<QUrl>& urls) {
    for (const QUrl& url : urls)
        if (!m_urls.contains(url)) m_urls.append(url);
    save();
}

void ShelfController::clear() {
    m_urls.clear();
    save();
}

// Row numbers are gathered first, since save() rebuilds the table. With rows 0 and 2 selected out
// of A, B, C, D, the shelf keeps B, D.
void ShelfController::removeSelected(ShelfTable* table) {
    QSet<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.insert(index.row());
    QList<QUrl> kept;
    for (int i = 0; i < m_urls.size(); ++i)
        if (!rows.contains(i)) kept.append(m_urls[i]);
    m_urls = kept;
    save();
}

// The view belongs to `parent`, or to the caller's care when there is none; the controller keeps
// only a guarded pointer. The callbacks guard both sides, because view and controller can end in
// either order.
ShelfController::ShelfView* ShelfController::makeView(QWidget* parent) {
    auto* view = new ShelfView(parent);
    view->setObjectName(QStringLiteral("ShelfView"));
    view->table = new ShelfTable(view);
    view->count = new QLabel(view);
    view->count->setObjectName(QStringLiteral("shelfCount"));
    QFont small = view->count->font();
    small.setPointSize(11);
    view->count->setFont(small);
    view->count->setForegroundRole(QPalette::PlaceholderText);

    QPointer<ShelfController> self(this);
    QPointer<ShelfTable> table(view->table);
    view->table->onDelete = [self, table] {
        if (self && table) self->removeSelected(table);
    };
    view->table->urlsForRows = [self, table] {
        QList<QUrl> urls;
        if (!self || !table) return urls;
        for (const QModelIndex& index : table->selectionModel()->selectedRows())
            if (index.row() < self->m_urls.size()) urls.append(self->m_urls[index.row()]);
        return urls;
    };
    view->table->onDrop = [self](const QList<QUrl>& urls) {
        if (self) self->add(urls);
    };
    view->table->onDragEnded = [self](Qt::DropAction action) {
        // TargetMoveAction says the target has moved the files itself. A copy or link shares no
        // bit with either value, so the shelf then stays as it is.
        if (!self || !(action & (Qt::MoveAction | Qt::TargetMoveAction))) return;
        // Items moved away leave the shelf; asked on a worker.
        const QList<QUrl> urls = self->m_urls;
        // The move only prompts a check. What leaves is decided by which files are gone, so an
        // item the target did not take stays on the shelf.
        WorkPools::run(
            WorkPools::forUrls(urls), self.data(), [urls] { return missingOf(urls); },
            [shelf = self.data()](const QSet<QUrl>& missing) {
                shelf->m_urls.removeIf([&](const QUrl& url) { return missing.contains(url); });
                shelf->save();
            });
    };

    // Clear goes on the count's line; the others share a line of their own
    // and wrap onto another when the shelf is narrower still.
    auto* sending = new FlowRow(nullptr, 4);
    // Buttons line up in the order of these calls. The controller is the connection's context, so
    // the connection ends with it.
    auto button = [&](const QString& title, const char* name, std::function<void()> action) {
        auto* b = new SnugButton(title, view);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, std::move(action));
        sending->addWidget(b);
        return b;
    };
    button(L("Copy Here"), "shelfCopyHere", [self] {
        if (self) self->send(TransferEngine::Mode::copy);
    });
    button(L("Move Here"), "shelfMoveHere", [self] {
        if (self) self->send(TransferEngine::Mode::move);
    });
    view->zipButton = button(L("Zip"), "shelfZip", [self] {
        if (self && !self->m_urls.isEmpty()) self->zip();
    });
    auto* clear = new QPushButton(L("Clear"), view);
    clear->setObjectName(QStringLiteral("shelfClear"));
    connect(clear, &QPushButton::clicked, this, [self] {
        if (self) self->clear();
    });
    auto* countLine = new QHBoxLayout;
    countLine->setSpacing(4);
    countLine->addWidget(view->count, 1);
    countLine->addWidget(clear);

    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 6, 8, 8);
    column->addWidget(view->table, 1);
    column->addLayout(countLine);
    column->addLayout(sending);

    // Registered only when table, count and zipButton are set, because the refresh that fills the
    // new view uses all three.
    m_views.append(view);
    refreshViews();
    return view;
}

// Builds the panel once; later calls return at the first line, so its place and size are kept.
void ShelfController::build() {
    if (m_panel) return;
    ShelfView* view = makeView();
    view->setWindowTitle(L("Shelf"));
    view->setObjectName(QStringLiteral("ShelfPanel"));
    // A floating tool window kept above the others. Whether it shows on
    // every desktop is the window manager's choice; the hints ask for it.
    view->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
    // Showing the panel leaves the focus in the window the user is working in.
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->resize(280, 340);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // right() is the last pixel inside, hence the + 1. On an area of 1920 by 1040 at the
        // origin this gives x = 1620 and y = 40: the 280 wide panel ends 20 short of the right
        // edge.
        view->move(area.right() + 1 - 300, area.top() + 380 - 340);
    }
    m_panel = view;
}

void ShelfController::showPanel() {
    build();
    m_panel->show();
    m_panel->raise();
}

// Only hides the panel. It stays registered among the views and goes on being refreshed.
void ShelfController::toggle() {
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    showPanel();
}

// Takes the active window, or else the last in the list, and sends to its pane's folder. With no
// window, pane or items it reports a refusal and beeps.
void ShelfController::send(TransferEngine::Mode mode) {
    BrowserWindowController* window = BrowserWindowController::active();
    if (!window && !BrowserWindowController::all().isEmpty()) window = BrowserWindowController::all().last();
    FolderViewController* pane = window ? window->folder() : nullptr;
    if (!pane || m_urls.isEmpty()) {
        Q_EMIT refused();
        QApplication::beep();
        return;
    }
    send(mode, pane->targetFolder());
}

void ShelfController::send(TransferEngine::Mode mode, const QUrl& folder) {
    // Checked again because this overload can also be called directly with a folder.
    if (m_urls.isEmpty()) {
        Q_EMIT refused();
        QApplication::beep();
        return;
    }
    QPointer<ShelfController> self(this);
    m_center.transfer(mode, m_urls, folder, std::nullopt, [self, mode](const QList<QUrl>&) {
        if (!self) return;
        // After a move the shelf empties, also of the items that failed or
        // were left by a stop; their failures are in the Problems list.
        if (mode == TransferEngine::Mode::move) self->clear();
        // Emitted after the clearing, so listeners to a move see the shelf already empty.
        Q_EMIT self->sendEnded();
    });
}

// Refreshes because the Zip buttons follow whether an archiver is set; an empty one turns them
// off.
void ShelfController::setArchiver(Archiver archiver) {
    m_archiver = std::move(archiver);
    refreshViews();
}

void ShelfController::zip() {
    if (!m_archiver || m_urls.isEmpty()) return;
    // The work gets copies of the list and the archiver, so changes to the shelf while it runs do
    // not alter the archive.
    const QList<QUrl> items = m_urls;
    const Archiver archiver = m_archiver;
    QPointer<ShelfController> self(this);
    OperationCenter::Change change;
    change.title = items.size() == 1
                       ? L("Compressing \u201C%1\u201D").arg(FileUrl::lastComponent(items.first()))
                       : L("Compressing %1 items").arg(items.size());
    change.items = items;
    // Turns the archiver's exceptions into an outcome: a record on success, a message on failure,
    // and neither when the user stopped it.
    change.work = [items, archiver](const std::function<bool()>& stopped) {
        OperationCenter::Outcome outcome;
        // A stopped archive is no failure: nothing is said.
        try {
            outcome.record = archiver(items, stopped);
        } catch (const Error& e) {
            if (!stopped()) outcome.value = e.description();
        } catch (const std::exception& e) {
            if (!stopped()) outcome.value = QString::fromLocal8Bit(e.what());
        }
        return outcome;
    };
    m_center.perform(std::move(change), [self](const OperationCenter::Outcome& outcome) {
        if (!self) return;
        if (!outcome.record) {
            // No record and no message means it was stopped, so no alert is shown.
            if (outcome.value.isValid())
                self->m_center.alert(L("The shelf couldn't be zipped."), outcome.value.toString());
            return;
        }
        // Shows the first result in its folder. Unlike a move, zipping leaves the items on the
        // shelf.
        if (!outcome.record->results().isEmpty()) Reveal::reveal(outcome.record->results().first());
    });
}

} // namespace kestrove
