/*
 * Shows one folder as a table with a title and a status line, or an error text in place of the
 * table. Each navigation ends in startListing, which reads the folder on a pool thread and queues
 * the result to the main thread, where it fills the model and the listed signal goes out. A
 * generation counter shared with the workers makes the newest listing the one that counts. Until
 * its result arrives the model still holds the earlier rows, and m_listed is false.
 */
#include "Browser/FolderViewController.h"

#include "FileCore/DirectoryLister.h"
#include "Support/Format.h"
#include "Support/ViewSettings.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QUuid>
#include <QVBoxLayout>

namespace kestrove {

PaneItemModel::PaneItemModel(QObject* parent) : QAbstractTableModel(parent) {}

// The full reset also clears the view's selection, so items have to be selected again after a new
// listing.
void PaneItemModel::setContents(const FolderContents& contents) {
    beginResetModel();
    m_items = contents.visible();
    endResetModel();
}

int PaneItemModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children. The tree view asks this for rows too, and a count other than zero
    // would make them look expandable.
    return parent.isValid() ? 0 : int(m_items.size());
}

int PaneItemModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Column::numberOfColumns);
}

QVariant PaneItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const FileItem& item = m_items.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case name: return FileName::displayText(Format::displayName(item));
        case modified: return Format::date(item.modified);
        case size: return Format::sizeColumn(item);
        case kind: return Format::kindText(item);
        default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == name) return Format::icon(item);
    if (role == Qt::TextAlignmentRole && index.column() == size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant PaneItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case name: return L("Name");
    case modified: return L("Date Modified");
    case size: return L("Size");
    case kind: return L("Kind");
    default: return {};
    }
}

FolderViewController::FolderViewController(const QUrl& folder, QWidget* parent)
    : QWidget(parent), m_generation(std::make_shared<std::atomic<quint64>>(0)) {
    setObjectName(QStringLiteral("FolderPane"));
    m_paneIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("PaneTitle"));
    m_title->setContentsMargins(12, 8, 12, 8);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);

    m_stack = new QStackedWidget(this);
    m_model = new PaneItemModel(this);
    m_list = new QTreeView(m_stack);
    m_list->setObjectName(QStringLiteral("ListView"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    // Spares the view from measuring each row, which matters in long folders.
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAlternatingRowColors(true);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(PaneItemModel::name, QHeaderView::Stretch);
    m_list->header()->resizeSection(PaneItemModel::modified, 190);
    m_list->header()->resizeSection(PaneItemModel::size, 90);
    m_list->header()->resizeSection(PaneItemModel::kind, 150);
    m_stack->addWidget(m_list);
    m_error = new QLabel(m_stack);
    m_error->setObjectName(QStringLiteral("PaneError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_stack->addWidget(m_error);
    layout->addWidget(m_stack, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusLine"));
    m_status->setContentsMargins(12, 4, 12, 4);
    layout->addWidget(m_status);

    // The handler captures this pane, so the destructor removes it by the number kept here.
    m_preferencesObserver = NotificationCenter::shared().addObserver(
        Preferences::preferencesChanged, [this](const Notification&) { applyPreferences(); }, this);
    m_status->setVisible(Preferences::shared().showStatusBar());
    // Comes last because it writes to the title, the status line and the model. The window's
    // callbacks can't be set yet, so this first navigation reaches none of them.
    goTo(folder);
}

QString FolderViewController::paneIdentifier() const {
    return m_paneIdentifier;
}

FolderViewController::~FolderViewController() {
    NotificationCenter::shared().removeObserver(m_preferencesObserver);
    // A listing still running hands its result to nobody.
    ++*m_generation;
}

void FolderViewController::applyPreferences() {
    // The status bar can be switched without reading the folder again.
    m_status->setVisible(Preferences::shared().showStatusBar());
    // Only the hidden-files setting changes what is listed.
    if (Preferences::shared().showHidden() != m_listedHidden) startListing();
}

bool FolderViewController::respondsTo(const QString& command) const {
    return command == u"goUp:" || command == u"goHome:";
}

bool FolderViewController::validate(const QString& command, QAction*) {
    // The root has no parent to go up to; other commands are enabled.
    if (command == u"goUp:") return FileUrl::path(m_folder) != "/";
    return true;
}

void FolderViewController::perform(const QString& command) {
    if (command == u"goUp:") goTo(FileUrl::parent(m_folder));
    else if (command == u"goHome:") goTo(FileUrl::fromPath(SupportPaths::home(), true));
}

bool FolderViewController::isFolder(const QUrl& url) {
    const auto item = FileItem::make(url);
    if (!item) return false;
    if (item->kind == FileItem::Kind::folder) return true;
    if (item->kind != FileItem::Kind::symlink) return false;
    // A link to a folder is shown as that folder.
    const auto target = FileItem::make(FileUrl::fromPath(FileUrl::path(url) + "/.", true));
    return target && target->kind == FileItem::Kind::folder;
}

// The folder is stored first, because the settings lookup, the callbacks and startListing use it.
// Going to the folder already shown lists it again and reports it like any other navigation.
void FolderViewController::goTo(const QUrl& folder) {
    const QUrl previous = m_folder;
    m_folder = FileUrl::asDirectory(FileUrl::standardized(folder));
    m_title->setText(FileName::displayText(Format::folderTitle(m_folder)));
    // A folder without a stored mode keeps the mode the pane had before.
    if (const auto mode = ViewSettings::mode(m_folder)) m_viewMode = *mode;
    Q_EMIT folderChanged(m_folder);
    // The previous folder is invalid on the first call, so that one isn't reported as a step from
    // somewhere.
    if (onNavigated && previous.isValid()) onNavigated(previous, m_folder);
    if (onTitleChange) onTitleChange(m_title->text(), m_folder);
    startListing();
}

// Going to A and at once to B gives their listings the numbers 1 and 2, if they are the first. The
// counter then stands at 2, so A's result is dropped even if it arrives last.
void FolderViewController::startListing() {
    m_listed = false;
    m_errorText.clear();
    m_status->setText(L("Loading…"));
    const quint64 generation = ++*m_generation;
    // The worker holds its own share of the counter, so it can still compare numbers after the
    // pane is deleted.
    auto current = m_generation;
    const QUrl folder = m_folder;
    // The settings are read here and copied into the worker, so a change made during the listing
    // can't mix into it.
    const FileSortOrder order = ViewSettings::order(folder).value_or(Preferences::shared().defaultSortOrder());
    const bool showHidden = Preferences::shared().showHidden();
    m_listedHidden = showHidden;
    // Tested only in the queued step, on the main thread, where the pane is also deleted; the
    // worker just carries it along.
    QPointer<FolderViewController> self(this);
    QThreadPool::globalInstance()->start([=] {
        // Shared, so that the lambdas copy a pointer and not the whole listing. It stays null when
        // the listing fails, which is how the step below tells the two results apart.
        std::shared_ptr<FolderContents> contents;
        QString error;
        try {
            contents = std::make_shared<FolderContents>(DirectoryLister::list(folder), order, showHidden, QString(),
                                                        Format::kindText);
        } catch (const Error& e) {
            error = e.description();
        }
        // Saves queuing a result that is already out of date. The step checks again, because the
        // pane may move on or close before it runs.
        if (*current != generation) return;
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (!self || *current != generation) return;
                if (contents) self->showContents(contents);
                else self->showError(error);
            },
            Qt::QueuedConnection);
    });
}

void FolderViewController::showContents(std::shared_ptr<FolderContents> contents) {
    m_model->setContents(*contents);
    m_stack->setCurrentWidget(m_list);
    // Set before the signal, so a listener that calls selectWhenListed selects at once. The status
    // line counts the model's rows and therefore comes after the model is filled.
    m_listed = true;
    updateStatus();
    Q_EMIT listed();
}

void FolderViewController::showError(const QString& text) {
    // Emptied so that visibleItems and selectedURLs don't go on returning items of the folder
    // shown before.
    m_model->setContents(FolderContents());
    m_errorText = text;
    m_error->setText(text);
    m_stack->setCurrentWidget(m_error);
    // A failed listing counts as arrived too; otherwise selectWhenListed would keep waiting for
    // it.
    m_listed = true;
    m_status->clear();
    Q_EMIT listed();
}

void FolderViewController::updateStatus() {
    // Counts the visible items, so hidden files left out of the table are not in the number.
    const qsizetype n = m_model->items().size();
    m_status->setText(n == 1 ? L("1 item") : L("%1 items", QLocale().toString(qlonglong(n))));
}

// With remember, the mode is stored for this folder and also becomes the general preference.
// Without it, the mode lasts until goTo reaches a folder with a stored one.
void FolderViewController::setViewMode(ViewMode mode, bool remember) {
    m_viewMode = mode;
    if (remember) {
        ViewSettings::remember(m_folder, mode, std::nullopt);
        Preferences::shared().setViewMode(mode);
    }
}

// Refers to the model's own list, whose content is replaced by the next listing; copy it to keep
// it longer.
const VisibleItems& FolderViewController::visibleItems() const {
    return m_model->items();
}

QList<QUrl> FolderViewController::selectedURLs() const {
    QList<QUrl> urls;
    // Gives one index per row, and only for rows selected across all columns, which is why select
    // spans the full width.
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        urls.append(m_model->items().at(index.row()).url());
    return urls;
}

// Replaces the selection with the rows whose URLs are in the list. URLs not shown are skipped, and
// an empty list clears the selection. The topmost match in the table becomes the current row,
// whatever the order of the URLs given.
void FolderViewController::select(const QList<QUrl>& urls, bool scroll) {
    QItemSelection selection;
    const VisibleItems& items = m_model->items();
    QModelIndex first;
    for (qsizetype row = 0; row < items.size(); ++row) {
        if (!urls.contains(items.at(row).url())) continue;
        const QModelIndex index = m_model->index(int(row), 0);
        if (!first.isValid()) first = index;
        selection.select(index, m_model->index(int(row), PaneItemModel::numberOfColumns - 1));
    }
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first.isValid()) {
        // Moves the keyboard position without touching the selection just made.
        m_list->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        if (scroll) m_list->scrollTo(first);
    }
}

// Looks at once and then every 100 ms: with 3 tries it looks at 0, 100, 200 and 300 ms. An item
// missing from a finished listing is also tried again, since a later listing may contain it. Each
// look at a finished listing replaces the selection, even when the item isn't found. If the
// listing hasn't arrived by the last try, nothing is selected.
void FolderViewController::selectWhenListed(const QUrl& url, int tries) {
    if (m_listed) {
        select({url}, true);
        if (!selectedURLs().isEmpty() || tries <= 0) return;
    }
    if (tries <= 0) return;
    QPointer<FolderViewController> self(this);
    // The pane is the timer's context, so a pending try ends with the pane.
    QTimer::singleShot(100, this, [self, url, tries] {
        if (self) self->selectWhenListed(url, tries - 1);
    });
}

void FolderViewController::focusFileView() {
    m_list->setFocus();
}

} // namespace kestrove
