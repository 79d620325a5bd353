/*
 * Shows files with tick boxes and runs actions on the ticked ones. The model holds the rows, the
 * ticked paths, the status and the actions; it sends `rowsChanged` when rows are replaced or
 * removed, then `changed`, and the page answers with `rebuildRows` and `refresh`. A tick goes from
 * the row's box through a callback to the model, and `refresh` brings the widgets back in line. An
 * action receives the ticked files and reports which ones it dealt with; the model then drops
 * those rows. Icons and thumbnails are looked up on workers and arrive later.
 */
#include "Tools/ToolKit/ReviewList.h"

#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/ColorViews.h"
#include "Design/FittingLabel.h"
#include "Design/OpenWith.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Support/Thumbnails.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <sys/stat.h>

namespace kestrove {

namespace {

QString sizeText(int64_t bytes) {
    return Format::byteCount(bytes);
}

// An item whose status can't be read counts as gone.
bool existsAt(const QUrl& url) {
    return FileStatus::read(FileUrl::path(url), false).has_value();
}

// The folder's path with the home folder written as "~".
QString abbreviated(const QByteArray& path) {
    const QByteArray home = QDir::homePath().toUtf8();
    QString shown = QString::fromUtf8(path);
    if (path == home) return QStringLiteral("~");
    // The slash is part of the test, so that with the home "/home/me" the path "/home/me/Pictures"
    // becomes "~/Pictures" while "/home/meadow" is left alone.
    if (!home.isEmpty() && path.startsWith(home + '/'))
        shown = QStringLiteral("~") + QString::fromUtf8(path.mid(home.size()));
    return shown;
}

QFont sized(const QWidget* widget, double points, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Both roles: a label in a list's row draws with the view's text role.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}


} // namespace

// ---------------------------------------------------------------- the model

QByteArray ReviewModel::Row::path() const {
    return FileUrl::path(url);
}

ReviewModel::ReviewModel(QList<Row> rows, bool tickAll, QObject* parent)
    : QObject(parent), m_emptyText(L("Nothing to show.")) {
    // `rows` is empty after the move, so the loop below goes over the member. No signal is needed,
    // as nobody can be connected yet.
    m_rows = std::move(rows);
    if (tickAll)
        for (const Row& row : m_rows)
            m_ticked.insert(row.path());
}

// An equal set sends nothing. Besides saving work, this stops a tick from circling between the
// model and the page.
void ReviewModel::setTicked(const QSet<QByteArray>& ticked) {
    if (ticked == m_ticked) return;
    m_ticked = ticked;
    Q_EMIT changed();
}

// Ticks are kept by path and not by position, so they survive the removal of other rows.
void ReviewModel::setTicked(const QByteArray& path, bool on) {
    if (on == m_ticked.contains(path)) return;
    if (on)
        m_ticked.insert(path);
    else
        m_ticked.remove(path);
    Q_EMIT changed();
}

// Builds the whole set first and hands it over once, so the page refreshes one time and not once
// for each row.
void ReviewModel::tickAllRows() {
    QSet<QByteArray> all;
    for (const Row& row : m_rows)
        all.insert(row.path());
    setTicked(all);
}

void ReviewModel::setLoading(bool loading) {
    if (loading == m_loading) return;
    m_loading = loading;
    Q_EMIT changed();
}

void ReviewModel::setStatus(const QString& status) {
    if (status == m_status) return;
    m_status = status;
    Q_EMIT changed();
}

void ReviewModel::setActions(QList<Action> actions) {
    // Sends `changed` without comparing, because the functions inside the actions can't be
    // compared.
    m_actions = std::move(actions);
    Q_EMIT changed();
}

void ReviewModel::setEmptyText(const QString& text) {
    m_emptyText = text;
    Q_EMIT changed();
}

// Starts over: the old ticks are dropped even for paths that appear again, and loading ends. The
// status text is kept. The order of the signals matters: `rowsChanged` makes the page build its
// new row widgets, and `changed` then updates them along with the footer.
void ReviewModel::set(QList<Row> rows, bool tickAll) {
    m_rows = std::move(rows);
    m_ticked.clear();
    if (tickAll)
        for (const Row& row : m_rows)
            m_ticked.insert(row.path());
    m_loading = false;
    Q_EMIT rowsChanged();
    Q_EMIT changed();
}

// Goes through the rows and not the set, so the result has the order of the list and a ticked path
// without a row is left out.
QList<ReviewModel::Row> ReviewModel::tickedRows() const {
    QList<Row> result;
    for (const Row& row : m_rows)
        if (m_ticked.contains(row.path())) result.append(row);
    return result;
}

int64_t ReviewModel::tickedBytes() const {
    int64_t sum = 0;
    for (const Row& row : tickedRows())
        sum += row.bytes;
    return sum;
}

// Runs an action on the ticked files. `start` answers later through a callback and is preferred
// when both are given; `run` returns its answer directly. With nothing ticked, or neither function
// set, it only beeps.
void ReviewModel::perform(const Action& action) {
    QList<QUrl> urls;
    for (const Row& row : tickedRows())
        urls.append(row.url);
    if (urls.isEmpty() || (!action.run && !action.start)) {
        beep();
        return;
    }
    if (action.start) {
        // The answer can come after the model is gone, and is then ignored.
        QPointer<ReviewModel> self(this);
        action.start(urls, [self](const QList<QUrl>& dealt) {
            if (self) self->remove(dealt);
        });
        return;
    }
    remove(action.run(urls));
}

// Takes the files an action dealt with off the list. Files it didn't report keep their rows and
// ticks, so the user can try them again.
void ReviewModel::remove(const QList<QUrl>& dealt) {
    QSet<QByteArray> gone;
    for (const QUrl& url : dealt)
        gone.insert(FileUrl::path(url));
    // An action that dealt with nothing leaves the list alone and sends no signal.
    if (gone.isEmpty()) return;
    const qsizetype before = m_rows.size();
    m_rows.removeIf([&](const Row& row) { return gone.contains(row.path()); });
    for (const QByteArray& path : gone)
        m_ticked.remove(path);
    // The row widgets are rebuilt only if a row really went. `changed` follows in either case,
    // since the ticks may differ.
    if (m_rows.size() != before) Q_EMIT rowsChanged();
    Q_EMIT changed();
}

// Makes the ready action that moves the ticked files to the Trash. It uses `start`, so the model
// hears the result when the operation centre is done.
ReviewModel::Action ReviewModel::trashAction(const QString& title) {
    Action action;
    action.title = title;
    action.symbol = QStringLiteral("trash");
    action.prominent = true;
    action.start = [](const QList<QUrl>& urls, std::function<void(const QList<QUrl>&)> dealt) {
        OperationCenter::Change change;
        change.title = L("Moving %1 items to the Trash", QString::number(urls.size()));
        change.items = urls;
        change.work = [urls](const auto&) {
            OperationCenter::Outcome outcome;
            outcome.record = BasicOperations::trash(urls, TrashCan::system());
            QList<QUrl> gone;
            // Looks at the disk to learn which files really left: of three files with one still in
            // place, two are reported, and the third keeps its row.
            for (const QUrl& url : urls)
                if (!existsAt(url)) gone.append(url);
            // The list travels in the outcome's value from the work to the callback below. An
            // outcome without one gives an empty list there, and the rows stay.
            outcome.value = QVariant::fromValue(gone);
            return outcome;
        };
        OperationCenter::shared().perform(
            std::move(change),
            [dealt](const OperationCenter::Outcome& outcome) { dealt(outcome.value.value<QList<QUrl>>()); });
    };
    return action;
}

QString ReviewModel::summary() const {
    // Without rows there is nothing to count, so the status is shown. Otherwise three rows with
    // two ticked begin "2 of 3 ticked", followed by the size of those two.
    if (m_rows.isEmpty()) return m_status;
    const int64_t bytes = tickedBytes();
    return QStringLiteral("%1 of %2 ticked · %3")
        .arg(QLocale().toString(qsizetype(tickedRows().size())), QLocale().toString(m_rows.size()),
             sizeText(bytes));
}

void ReviewModel::beep() {
    // Counted as well as sounded, so that a beep can be told from the count.
    ++m_beeps;
    QApplication::beep();
}

// ---------------------------------------------------------------- a row

ReviewRowView::ReviewRowView(const ReviewModel::Row& row, bool ticked, std::function<void(bool)> onTick,
                             QWidget* parent)
    : QWidget(parent), m_row(row) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(10);

    m_tick = new QCheckBox(this);
    // Set before the connection below, so the starting state isn't reported as a click by the
    // user.
    m_tick->setChecked(ticked);
    m_tick->setAccessibleName(DisplayName::visible(FileUrl::lastComponent(row.url)));
    connect(m_tick, &QCheckBox::toggled, this, [onTick = std::move(onTick)](bool on) {
        if (onTick) onTick(on);
    });
    layout->addWidget(m_tick);

    m_picture = new QLabel(this);
    m_picture->setFixedSize(32, 32);
    m_picture->setAlignment(Qt::AlignCenter);
    // The item is looked at off the main thread; its icon shows when the answer comes.
    const QUrl url = row.url;
    // Tied to the picture label as its context. An item that can't be made leaves the label
    // without an icon.
    WorkPools::run(
        WorkPools::forUrl(url), m_picture, [url] { return FileItem::make(url); },
        [picture = m_picture](const std::optional<FileItem>& item) {
            if (item) picture->setPixmap(Format::icon(*item).pixmap(32, 32));
        });
    layout->addWidget(m_picture);

    // The name keeps to the row's width, shortened in the middle (where a
    // path keeps both ends); the line under it takes more lines.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new FittingLabel(Qt::ElideMiddle, false, this);
    name->setFont(sized(this, 13, QFont::Medium));
    name->setWholeText(DisplayName::visible(FileUrl::lastComponent(row.url)));
    name->setToolTip(DisplayName::tip(DisplayName::visible(FileUrl::lastComponent(row.url))));
    texts->addWidget(name);
    auto* second = new FittingLabel(Qt::ElideMiddle, true, this);
    second->setFont(sized(this, 11.5));
    setTextColor(second, Theme::secondaryText());
    second->setWholeText(secondLine());
    texts->addWidget(m_second = second);
    layout->addLayout(texts, 1);

    layout->addSpacing(8);
    // Shortened at the left, so the end of the path, the folder nearest the file, stays readable.
    auto* folder = new FittingLabel(Qt::ElideLeft, false, this);
    folder->setFont(sized(this, 11));
    setTextColor(folder, Theme::tertiaryText());
    folder->setMaximumWidth(widestFolder);
    folder->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    folder->setWholeText(DisplayName::visible(folderText()));
    folder->setToolTip(DisplayName::tip(DisplayName::visible(folderText())));
    layout->addWidget(m_folder = folder);

    m_size = new QLabel(sizeText(), this);
    m_size->setFont(sized(this, 12));
    // One fixed width lines the sizes up as a column across the rows.
    m_size->setFixedWidth(76);
    m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_size);
}

int ReviewRowView::fit(int width) {
    // In a narrow row the folder gives way to the name: a quarter of the row at most.
    m_folder->setMaximumWidth(std::min(widestFolder, width / 4));
    return heightForWidth(width);
}

void ReviewRowView::setTicked(bool ticked) {
    if (m_tick->isChecked() == ticked) return;
    // The change comes from the model. Without the blocker the box would report it back through
    // `onTick` as if the user had clicked.
    const QSignalBlocker block(m_tick);
    m_tick->setChecked(ticked);
}

QString ReviewRowView::secondLine() const {
    // The separator appears only when there is a detail to put after it.
    if (m_row.detail.isEmpty()) return m_row.reason;
    return m_row.reason + QStringLiteral(" · ") + m_row.detail;
}

QString ReviewRowView::folderText() const {
    return abbreviated(FileUrl::parentPath(FileUrl::path(m_row.url)));
}

QString ReviewRowView::sizeText() const {
    // Qualified because this member hides the function of the same name at the top.
    return kestrove::sizeText(m_row.bytes);
}

void ReviewRowView::showInKestrove() const {
    Reveal::reveal(m_row.url);
}

void ReviewRowView::open() const {
    OpenWith::openInDefaultApp(m_row.url);
}

void ReviewRowView::quickLook() const {
    ToolQuickLook::show({m_row.url});
}

void ReviewRowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The thumbnail is asked for when the row first becomes visible, and just once, however often
    // the row is hidden and shown again.
    if (m_asked) return;
    m_asked = true;
    ToolThumbnails::image(m_row.url, 64, this, [this](const QImage& image) {
        // Without an image the icon set by the constructor stays.
        if (image.isNull()) return;
        m_thumb = image;
        // Scaled in device pixels and then marked with the ratio, to be sharp on dense screens: at
        // a ratio of 2 the picture has up to 64 pixels a side and is drawn 32 wide.
        QPixmap pixmap = QPixmap::fromImage(image).scaled(QSize(32, 32) * devicePixelRatioF(),
                                                          Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        m_picture->setPixmap(pixmap);
    });
}

void ReviewRowView::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    showInKestrove();
}

void ReviewRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(L("Show in Kestrove"), this, [this] { showInKestrove(); });
    menu.addAction(L("Open"), this, [this] { open(); });
    menu.addAction(L("Quick Look"), this, [this] { quickLook(); });
    menu.exec(event->globalPos());
}

// ---------------------------------------------------------------- the page

ReviewListView::ReviewListView(ReviewModel* model, QWidget* header, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("ReviewListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (header) {
        auto* holder = new QWidget(this);
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(20, 4, 20, 10);
        // The header passes into the holder, so it is deleted together with the page.
        header->setParent(holder);
        box->addWidget(header);
        layout->addWidget(holder);
    }

    // The order in which the pages are added gives their numbers: 0 loading, 1 the list, 2 nothing
    // to show. `refresh` switches by these numbers, so a new page belongs at the end.
    m_body = new QStackedWidget(this);
    // While loading.
    auto* loading = new QWidget(m_body);
    auto* loadingBox = new QVBoxLayout(loading);
    loadingBox->setSpacing(10);
    loadingBox->addStretch(1);
    auto* spinner = new QProgressBar(loading);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loadingBox->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText = new QLabel(loading);
    setTextColor(m_loadingText, Theme::secondaryText());
    loadingBox->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    loadingBox->addStretch(1);
    m_body->addWidget(loading);
    // The list.
    m_list = new QListWidget(m_body);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows follow the list's width, as high as their texts are in it.
    m_list->setResizeMode(QListView::Adjust);
    // The viewport is watched and not the list, because a scroll bar that appears or goes changes
    // the width for the rows while the list keeps its size.
    m_list->viewport()->installEventFilter(this);
    m_body->addWidget(m_list);
    // Nothing to show.
    auto* empty = new QWidget(m_body);
    auto* emptyBox = new QVBoxLayout(empty);
    emptyBox->setSpacing(8);
    emptyBox->addStretch(1);
    auto* mark = new QLabel(empty);
    mark->setPixmap(Symbols::icon(QStringLiteral("checkmark.circle")).pixmap(34, 34));
    emptyBox->addWidget(mark, 0, Qt::AlignHCenter);
    m_empty = new QLabel(empty);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    setTextColor(m_empty, Theme::secondaryText());
    emptyBox->addWidget(m_empty);
    emptyBox->addStretch(1);
    m_body->addWidget(empty);
    layout->addWidget(m_body, 1);

    auto* divider = hairline(this);
    layout->addWidget(divider);

    m_footer = new QGridLayout;
    m_footer->setContentsMargins(12, 12, 12, 12);
    m_footer->setHorizontalSpacing(10);
    m_footer->setVerticalSpacing(8);
    m_footerLead = new QWidget(this);
    auto* lead = new QHBoxLayout(m_footerLead);
    lead->setContentsMargins(0, 0, 0, 0);
    lead->setSpacing(10);
    m_tickButton = new QPushButton(this);
    connect(m_tickButton, &QPushButton::clicked, this, [this] {
        if (!m_model) return;
        // Unticks everything when all rows are ticked and ticks everything otherwise, so a partly
        // ticked list is completed first. Comparing the counts works as long as ticks belong to
        // rows and each row has its own path.
        if (m_model->ticked().size() == m_model->rows().size())
            m_model->setTicked(QSet<QByteArray>());
        else
            m_model->tickAllRows();
    });
    lead->addWidget(m_tickButton);
    m_summary = new QLabel(this);
    m_summary->setFont(sized(this, 12));
    setTextColor(m_summary, Theme::secondaryText());
    lead->addWidget(m_summary);
    m_footer->addWidget(m_footerLead, 0, 0);
    // The middle column takes the spare width and pushes the buttons to the right edge.
    m_footer->setColumnStretch(1, 1);
    m_actions = new QWidget(this);
    // A narrow page puts the buttons under the rest instead of growing.
    m_actions->setMinimumWidth(1);
    m_actionsBox = new QHBoxLayout(m_actions);
    m_actionsBox->setContentsMargins(0, 0, 0, 0);
    m_actionsBox->setSpacing(10);
    m_footer->addWidget(m_actions, 0, 2);
    layout->addLayout(m_footer);

    if (m_model) {
        connect(m_model, &ReviewModel::rowsChanged, this, [this] { rebuildRows(); });
        connect(m_model, &ReviewModel::changed, this, [this] { refresh(); });
    }
    // The model may already hold rows and actions before the page exists, so the first state is
    // drawn without waiting for a signal.
    rebuildRows();
    refresh();
}

bool ReviewListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) fitRows();
    // The event is only observed here and goes on to the viewport.
    return QWidget::eventFilter(watched, event);
}

void ReviewListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeActions();
}

// Called on each resize and at the end of `refresh`, since the page's width, the summary's length
// and the buttons can all change the answer.
void ReviewListView::placeActions() {
    // Beside the tick button and the summary while the width holds all of
    // them, else on a line of their own under them, at the right still.
    const QMargins margins = m_footer->contentsMargins();
    // With margins of 12, a lead part 250 wide, a gap of 10 and buttons 300 wide, the line needs
    // 12 + 250 + 10 + 300 + 12 = 584: a page 600 wide keeps one line, one of 580 uses two.
    const int oneLine = margins.left() + m_footerLead->sizeHint().width() + m_footer->horizontalSpacing() +
                        m_actions->sizeHint().width() + margins.right();
    const bool below = oneLine > width();
    // Leaves the layout alone while the answer is the same, so that dragging the window's edge
    // doesn't take it apart at each step.
    if (below == m_actionsBelow && m_footer->indexOf(m_actions) >= 0) return;
    m_actionsBelow = below;
    m_footer->removeWidget(m_actions);
    if (below)
        m_footer->addWidget(m_actions, 1, 0, 1, 3, Qt::AlignRight);
    else
        m_footer->addWidget(m_actions, 0, 2);
}

int ReviewListView::bodyIndex() const {
    return m_body->currentIndex();
}

ReviewRowView* ReviewListView::rowView(int index) const {
    return qobject_cast<ReviewRowView*>(m_list->itemWidget(m_list->item(index)));
}

// Throws the row widgets away and makes new ones from the model. The ticks survive, because they
// live in the model and are read back for each row.
void ReviewListView::rebuildRows() {
    m_list->clear();
    if (!m_model) return;
    for (const ReviewModel::Row& row : m_model->rows()) {
        auto* item = new QListWidgetItem(m_list);
        const QByteArray path = row.path();
        // The callback remembers the path and not the row's number, so it names the right file
        // whatever the position.
        auto* view = new ReviewRowView(row, m_model->isTicked(path), [model = m_model, path](bool on) {
            if (model) model->setTicked(path, on);
        });
        // As wide as the row must be, no wider: the list gives it the rest of its width.
        item->setSizeHint(QSize(view->minimumSizeHint().width(), view->sizeHint().height()));
        m_list->setItemWidget(item, view);
    }
    // The heights set above are first estimates; here each row is measured at the width it really
    // has.
    fitRows();
}

void ReviewListView::fitRows() {
    const int width = m_list->viewport()->width();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        ReviewRowView* view = rowView(i);
        if (!view) continue;
        // A list narrower than the row's smallest width doesn't squeeze it: with 300 available and
        // 340 needed, the height is measured for 340.
        const int height = view->fit(std::max(width, item->sizeHint().width()));
        // Only a real difference is stored. A new height can bring a scroll bar, which resizes the
        // viewport and leads back here; once the heights have settled, the round ends. The stored
        // width remains the row's smallest one.
        if (height > 0 && height != item->sizeHint().height())
            item->setSizeHint(QSize(item->sizeHint().width(), height));
    }
}

void ReviewListView::rebuildActions() {
    // A button may be replaced from its own click: it goes once that is over.
    for (QPushButton* button : m_actionButtons) {
        m_actionsBox->removeWidget(button);
        // Hidden at once, because the deletion waits for the event loop and the old button would
        // show beside the new ones until then.
        button->hide();
        button->deleteLater();
    }
    m_actionButtons.clear();
    if (!m_model) return;
    const QList<ReviewModel::Action> actions = m_model->actions();
    for (const ReviewModel::Action& action : actions) {
        auto* button =
            new QPushButton(Symbols::icon(action.symbol), L(action.title.toUtf8().constData()), this);
        button->setDefault(action.prominent);
        button->setProperty("prominent", action.prominent);
        // The action is captured by value, so the button doesn't depend on the model's list
        // staying as it is.
        connect(button, &QPushButton::clicked, this, [this, action] {
            if (m_model) m_model->perform(action);
        });
        m_actionsBox->addWidget(button);
        m_actionButtons.append(button);
    }
}

// Brings everything but the set of rows in line with the model. It keeps no state of its own, so
// it may run at any time and as often as needed.
void ReviewListView::refresh() {
    if (!m_model) return;
    // The buttons follow the model's actions whenever they differ.
    QStringList shown, wanted;
    for (QPushButton* button : m_actionButtons)
        shown.append(button->text());
    for (const ReviewModel::Action& action : m_model->actions())
        wanted.append(L(action.title.toUtf8().constData()));
    // Must happen before the buttons are enabled further down, so that new ones get their state
    // too.
    if (shown != wanted || m_actionButtons.size() != m_model->actions().size()) rebuildActions();

    const bool hasRows = !m_model->rows().isEmpty();
    // Loading goes before rows: a list that is being read again is covered by the loading page
    // even if it still has rows.
    if (m_model->loading())
        m_body->setCurrentIndex(0);
    else
        m_body->setCurrentIndex(hasRows ? 1 : 2);
    m_loadingText->setText(m_model->status().isEmpty() ? L("Looking…") : m_model->status());
    m_empty->setText(m_model->emptyText());

    // Without rows both counts can be 0, which reads as “all ticked”; the button is disabled in
    // that case.
    const bool allTicked = m_model->ticked().size() == m_model->rows().size();
    m_tickButton->setText(allTicked ? L("Untick All") : L("Tick All"));
    m_tickButton->setEnabled(hasRows);
    m_summary->setText(m_model->summary());
    const bool anyTicked = !m_model->tickedRows().isEmpty();
    for (QPushButton* button : m_actionButtons)
        button->setEnabled(anyTicked);

    // Ticks set in the model, for instance by the tick button, reach the boxes here.
    for (int i = 0; i < m_list->count(); ++i)
        if (ReviewRowView* view = rowView(i)) view->setTicked(m_model->isTicked(view->row().path()));
    // Last, because it measures the summary and the buttons that were changed above.
    placeActions();
}

// ---------------------------------------------------------------- services

namespace ToolThumbnails {

void image(const QUrl& url, double size, QObject* context, std::function<void(const QImage&)> done) {
    // The item is looked at off the main thread, then the thumbnail is asked for.
    WorkPools::run(
        WorkPools::forUrl(url), context, [url] { return FileItem::make(url); },
        [size, context, done = std::move(done)](const std::optional<FileItem>& item) {
            // `done` isn't called for an item that can't be made or wants no thumbnail, so a
            // caller must already be showing something else, as a row does with its icon.
            if (!item || !Thumbnails::wants(*item)) return;
            Thumbnails::shared().request(*item, size, true, context, done);
        });
}

} // namespace ToolThumbnails

namespace ToolQuickLook {

void show(const QList<QUrl>& urls) {
    // With nothing to show, an open panel keeps what it has.
    if (urls.isEmpty()) return;
    QuickLookController& controller = QuickLookController::shared();
    // An open panel is given the new files and stays open; `toggle` is used only while no panel is
    // visible.
    if (controller.isPanelVisible())
        controller.selectionChanged(urls);
    else
        controller.toggle(urls, QApplication::activeWindow());
}

} // namespace ToolQuickLook

} // namespace kestrove
