/*
 * Shows where the user has been and what was opened or changed, grouped by day, and leads back to
 * a place on a click. The model joins the shared history's log with the openings read from the
 * desktop's recently used list, narrows them by kind and filter text, and sends changed. The view
 * listens to the model and to the history, and answers either by making its day sections anew.
 * Rows don't know the model: the view gives them go and forget callbacks. File system questions go
 * to worker pools, so a row is first drawn as if its item existed and made again once the answers
 * are in.
 */
#include "Places/RecentPlaces.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "Design/OpenWith.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "Places/PlacesHistory.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>

namespace kestrove {

namespace {

// Qt gives the English text back when it finds no translation, so this also takes texts made at
// run time, such as a change's detail or a day's title.
QString placesText(const char* english) {
    return QCoreApplication::translate("RecentPlaces", english);
}

// The pointer empties itself when the model is deleted, so nobody has to reset it when the page
// closes.
QPointer<RecentPlacesModel>& lastModelRef() {
    static QPointer<RecentPlacesModel> model;
    return model;
}

void placesBeep() {
    Desk::shared().beep();
}

QUrl urlOf(const QString& path, bool isFolder = false) {
    return FileUrl::fromPath(FileName::encode(path), isFolder);
}

QLabel* placeLabel(const QString& content, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(content, parent);
    l->setFont(font);
    return l;
}

// Only the text color is replaced in a copy of the label's palette. The hover handlers rely on
// this to show and hide the hint without a new layout.
void placeTint(QLabel* l, const QColor& color) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
}

QString timeText(Date date) {
    return QLocale().toString(date.toDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace

// --- Model ---

QString RecentPlacesModel::toString(Show show) {
    // The words serve twice in the view: as the end of the segment buttons' object names and as
    // the texts to translate. Changing one changes both.
    switch (show) {
    case Show::everything:
        return QStringLiteral("Everything");
    case Show::folders:
        return QStringLiteral("Folders");
    case Show::opened:
        return QStringLiteral("Opened");
    case Show::changed:
        return QStringLiteral("Changed");
    }
    return {};
}

// The choice as the set of event kinds that days() lets through; a value outside the enum gives an
// empty set.
QSet<PlaceEvent::Kind> RecentPlacesModel::kinds(Show show) {
    using Kind = PlaceEvent::Kind;
    switch (show) {
    case Show::everything:
        return {Kind::visited, Kind::opened, Kind::changed};
    case Show::folders:
        return {Kind::visited};
    case Show::opened:
        return {Kind::opened};
    case Show::changed:
        return {Kind::changed};
    }
    return {};
}

RecentPlacesModel::RecentPlacesModel(PlacesHistory& history, FolderViewController* pane, QObject* parent)
    : QObject(parent), m_history(history), m_pane(pane), m_givenPane(pane != nullptr) {
    // m_givenPane was set from the pointer as it came in. m_pane empties itself when the pane
    // goes, so go() needs the flag to tell a pane that has gone from one that was never given.
    const QByteArray listPath = RecentlyUsed::filePath();
    WorkPools::run(
        WorkPools::forPath(listPath), this,
        [listPath] {
            QList<PlaceEvent> opened;
            const AtomicFile::ReadResult read = AtomicFile::readRegular(listPath);
            // A list that can't be read counts as one without openings; the page then shows the
            // history alone.
            if (!read.ok()) return opened;
            const Date since = Date::now().addingSeconds(-double(PlacesLog::keepDays) * 86400);
            const QHash<QByteArray, Date> visits = RecentlyUsed::visits(read.data);
            // The hash holds one date for each path, so a file gives at most one opening here,
            // however often it was used.
            for (auto it = visits.cbegin(); it != visits.cend(); ++it)
                if (it.value() >= since)
                    opened.append(
                        PlaceEvent::make(it.value(), FileName::decode(it.key()), PlaceEvent::Kind::opened));
            return opened;
        },
        [this](QList<PlaceEvent> opened) {
            // Without openings nothing on the page would differ, so no rebuild is asked for.
            if (opened.isEmpty()) return;
            m_othersOpened = std::move(opened);
            Q_EMIT changed();
        });
}

// Works in two passes: first the latest opening of each path in our log, then the desktop's events
// checked against it. The order of the desktop's list is kept.
QList<PlaceEvent> RecentPlacesModel::openingsNotIn(const PlacesLog& log, const QList<PlaceEvent>& desktop,
                                                   Date now) {
    // Our own openings are noted in the desktop's list too, a moment apart.
    constexpr double sameOpening = 60;
    // The distant past stands in for a path not met yet, so its first opening is taken and later
    // ones replace it only when newer.
    QHash<QString, Date> ours;
    for (const PlaceEvent& event : log.events)
        if (event.kind == PlaceEvent::Kind::opened &&
            event.date > ours.value(event.path, Date::distantPast()))
            ours.insert(event.path, event.date);
    const Date since = now.addingSeconds(-double(PlacesLog::keepDays) * 86400);
    QList<PlaceEvent> kept;
    for (const PlaceEvent& event : desktop) {
        // The constructor already cut the list at the same span, but measured from when it was
        // read. A page left open for long needs the cut against the present time.
        if (event.date < since) continue;
        const auto own = ours.constFind(event.path);
        // The difference is signed. With ours at 10:00:00, a desktop entry of 10:00:40 gives 40
        // and is dropped, and one of 10:05:00 gives 300 and is kept. One of 09:00:00 gives -3600
        // and is dropped too, since our later opening already stands for the file.
        if (own != ours.cend() && event.date.secondsSince(*own) <= sameOpening) continue;
        kept.append(event);
    }
    return kept;
}

// The desktop's copy is trimmed before the history is told, so a rebuild set off by the history
// already sees the shorter list. The signal at the end covers a place that was only in the
// desktop's list.
void RecentPlacesModel::forget(const QString& path) {
    const qsizetype before = m_othersOpened.size();
    m_othersOpened.removeIf([&](const PlaceEvent& event) { return PlacesLog::sameText(event.path, path); });
    m_history.forget(path);
    if (m_othersOpened.size() != before) Q_EMIT changed();
}

// Same order as in forget(): this model's copy first, then the history, then a signal of its own
// if the copy held anything.
void RecentPlacesModel::clear() {
    const bool had = !m_othersOpened.isEmpty();
    m_othersOpened.clear();
    m_history.clear();
    if (had) Q_EMIT changed();
}

void RecentPlacesModel::setShow(Show show) {
    if (show == m_show) return;
    m_show = show;
    Q_EMIT changed();
}

// The view writes this text back into its field, whose textChanged leads here again. The check for
// an equal text ends that circle.
void RecentPlacesModel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    Q_EMIT changed();
}

// The merge is made in a copy, so the desktop's openings never enter the history's own log.
// Without any, the log is used directly and the copy is spared.
QList<PlacesLog::Day> RecentPlacesModel::days(const PlacesLog& log) const {
    if (m_othersOpened.isEmpty()) return log.days(kinds(m_show), m_text);
    PlacesLog merged = log;
    merged.events.append(openingsNotIn(log, m_othersOpened, Date::now()));
    return merged.days(kinds(m_show), m_text);
}

void RecentPlacesModel::go(const PlaceEvent& event) {
    const QByteArray path = FileName::encode(event.path);
    const QByteArray parent = FileName::encode(event.parent());
    struct Found {
        std::optional<FileStatus> item;
        bool parentExists = false;
    };
    // The page, and the model with it, can be closed while the worker is still asking, hence the
    // guarded pointer.
    QPointer<RecentPlacesModel> self(this);
    WorkPools::run(
        WorkPools::forPath(path), this,
        [path, parent] {
            Found found;
            found.item = FileStatus::read(path, true);
            // The parent matters only when the item itself is gone. An empty parent isn't asked
            // about and counts as gone.
            if (!found.item && !parent.isEmpty()) {
                const auto up = FileStatus::read(parent, true);
                found.parentExists = up && up->isDirectory();
            }
            return found;
        },
        [self, path, parent](Found found) {
            if (!self) return;
            // Three cases: the pane is alive and is used; it was given but has gone, which leaves
            // none; or none was ever given, and the tool host is asked for one now.
            FolderViewController* pane = self->m_pane        ? self->m_pane.data()
                                         : self->m_givenPane ? nullptr
                                                             : ToolWindow::target();
            if (!pane) {
                // Its pane is gone: a new tab shows the place.
                if (found.item)
                    Reveal::reveal(FileUrl::fromPath(path, found.item->isDirectory()));
                else if (found.parentExists)
                    Reveal::reveal(FileUrl::fromPath(parent, true));
                else
                    placesBeep();
                return;
            }
            if (found.item) {
                // A bundle is a directory on disk but is treated like a file: it is selected in
                // its folder, not entered.
                const bool folder = found.item->isDirectory() && !FileItem::isBundleFolder(path);
                // Closing the overlay may take the page and this model with it. From here on only
                // the pane and the captured paths are used, not self.
                pane->hideOverlay();
                if (folder) {
                    pane->goTo(FileUrl::fromPath(path, true));
                } else {
                    // The pane has to be at the parent before the item can be found and selected
                    // in its listing.
                    pane->goTo(FileUrl::fromPath(parent, true));
                    pane->selectWhenListed(FileUrl::fromPath(path), 50);
                }
                return;
            }
            // This comes before the overlay is hidden, so the page stays open when there is
            // nowhere to go.
            if (!found.parentExists) return placesBeep();
            pane->hideOverlay();
            pane->goTo(FileUrl::fromPath(parent, true));
        });
}

// --- Opening ---

namespace RecentPlaces {

// The model starts without a parent and the new view adopts it.
RecentPlacesModel* show() {
    FolderViewController* pane = ToolWindow::target();
    auto* model = new RecentPlacesModel(PlacesHistory::shared(), pane);
    lastModelRef() = model;
    QPointer<RecentPlacesModel> keep(model);
    ToolWindow::show(toolIdentifier, placesText("Recent Places"), {}, nullptr,
                     [keep]() -> QWidget* { return keep ? new RecentPlacesView(keep) : nullptr; });
    // Still without a parent means that no view was made to own the model, so it is deleted here
    // and the caller gets null. If it has already gone, the guarded pointer is null as well.
    if (keep && !keep->parent()) {
        delete keep.data();
        return nullptr;
    }
    return keep;
}

RecentPlacesModel* lastModel() {
    return lastModelRef();
}

// A count of 0 or 1 gives the plain word, and 3 gives "Opened 3 times". A change is worded by its
// own detail if it has one.
QString verb(const PlaceEvent& event) {
    switch (event.kind) {
    case PlaceEvent::Kind::visited:
        return event.count < 2 ? placesText("Visited") : placesText("Visited %1 times").arg(event.count);
    case PlaceEvent::Kind::opened:
        return event.count < 2 ? placesText("Opened") : placesText("Opened %1 times").arg(event.count);
    case PlaceEvent::Kind::changed:
        return event.detail.isEmpty() ? placesText("Changed") : placesText(event.detail.toUtf8().constData());
    }
    return {};
}

QString place(const PlaceEvent& event, const QString& home) {
    const QString folder = event.parent();
    // With the home /home/me, /home/me/Docs becomes ~/Docs and /home/me itself becomes ~. The
    // added slash keeps /home/media as it is. A home of / is left out, or the root folder would be
    // shown as ~.
    if (!home.isEmpty() && home != u"/" && (folder == home || folder.startsWith(home + u'/')))
        return u'~' + folder.mid(home.size());
    return folder;
}

} // namespace RecentPlaces

// --- A row ---

PlaceRow::PlaceRow(const PlaceEvent& event, std::optional<bool> exists, bool isFolder, QWidget* parent)
    : QWidget(parent), m_event(event), m_exists(exists.value_or(true)), m_isFolder(isFolder) {
    // An existence not known yet was taken as true above, so a row isn't shown as missing before
    // the file system has answered.
    setObjectName(QStringLiteral("PlaceRow"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setToolTip(DisplayName::tip(DisplayName::visible(event.path)));
    setAccessibleName(DisplayName::visible(event.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(12);

    QFont timeFont = Theme::systemFont(11.5);
    timeFont.setStyleHint(QFont::Monospace);
    auto* time = placeLabel(timeText(event.date), timeFont, this);
    // One width for the times keeps the icons and names of all rows in line.
    time->setFixedWidth(54);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    placeTint(time, Theme::secondaryText());
    row->addWidget(time);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("PlaceRowIcon"));
    icon->setFixedSize(22, 22);
    icon->setAlignment(Qt::AlignCenter);
    // A visited place gets a folder's icon even while its status isn't known; other events need
    // isFolder for that.
    if (m_exists) {
        // The icon the views show for it, known from its name and kind.
        const FileItem item(0, FileUrl::fromPath(FileName::encode(event.parent()), true), event.name(),
                            m_isFolder || event.kind == PlaceEvent::Kind::visited ? FileItem::Kind::folder
                                                                                  : FileItem::Kind::file,
                            0, 0, Date(), Date(), std::nullopt, 0, std::nullopt);
        icon->setAccessibleName(Format::kindText(item));
        icon->setPixmap(Format::icon(item).pixmap(20, 20));
    } else {
        // The trash symbol is only for a change whose detail says the item was moved there; other
        // missing places get the question mark.
        const QString symbol =
            event.kind == PlaceEvent::Kind::changed && event.detail == PlacesHistory::movedToTrash
                ? QStringLiteral("trash")
                : QStringLiteral("questionmark.folder");
        icon->setAccessibleName(symbol);
        icon->setPixmap(Symbols::icon(symbol).pixmap(15, 15));
    }
    row->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // A place without a name of its own shows its whole path, so the line isn't left blank.
    m_name = placeLabel(DisplayName::visible(event.name().isEmpty() ? event.path : event.name()),
                        Theme::systemFont(13, QFont::Medium), this);
    m_name->setObjectName(QStringLiteral("PlaceRowName"));
    // A label left to itself guesses the format, and a file named like a piece of markup would be
    // shown as formatted text.
    m_name->setTextFormat(Qt::PlainText);
    if (!m_exists) placeTint(m_name, Theme::secondaryText());
    const QString where = RecentPlaces::place(event, FileName::decode(SupportPaths::home()));
    // Both values go in with one arg call, so a %1 or %2 in a folder's name is left as it stands.
    m_detail = placeLabel(
        m_exists ? placesText("%1 · %2").arg(RecentPlaces::verb(event), where)
                 : placesText("%1 · No longer there, was in %2").arg(RecentPlaces::verb(event), where),
        Theme::systemFont(11), this);
    m_detail->setObjectName(QStringLiteral("PlaceRowDetail"));
    placeTint(m_detail, Theme::secondaryText());
    texts->addWidget(m_name);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    // "Go" is promised only for a folder that can be entered. A missing folder says "Show", since
    // a click then leads to the folder it was in.
    const bool goes = m_exists && (event.kind == PlaceEvent::Kind::visited || m_isFolder);
    m_hint = placeLabel(goes ? placesText("Go") : placesText("Show"), Theme::systemFont(11.5, QFont::Medium),
                        this);
    m_hint->setObjectName(QStringLiteral("PlaceRowHint"));
    // Transparent and not hidden: the hint keeps its room, so the row doesn't shift when the
    // pointer enters.
    placeTint(m_hint, Qt::transparent);
    row->addWidget(m_hint);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(Symbols::icon(QStringLiteral("chevron.right")).pixmap(11, 11));
    row->addWidget(chevron);
}

// Builds a new menu at each call. The actions have the row as their context, so none of them runs
// after the row is deleted.
QMenu* PlaceRow::menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const bool folderLike = m_event.kind == PlaceEvent::Kind::visited || m_isFolder;
    menu->addAction(folderLike ? placesText("Go to Folder") : placesText("Show in Folder"), this, [this] {
        if (go) go();
    });
    // Opening needs an existing item that isn't a folder. An unknown status counts as existing
    // here too.
    if (!folderLike && m_exists) {
        const QUrl url = urlOf(m_event.path);
        menu->addAction(placesText("Open"), this, [url] { OpenWith::openInDefaultApp(url); });
    }
    const QString path = m_event.path;
    menu->addAction(placesText("Copy Path"), this, [path] { QApplication::clipboard()->setText(path); });
    menu->addSeparator();
    menu->addAction(placesText("Forget This Place"), this, [this] {
        if (forget) forget();
    });
    return menu;
}

void PlaceRow::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the row does nothing, so a press can be taken back by dragging off. The
    // call to go is queued to run after this handler has returned, and it is dropped if the row is
    // deleted before that.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && go) {
        event->accept();
        // The row may go with the page.
        QMetaObject::invokeMethod(
            this, [this] { go(); }, Qt::QueuedConnection);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// popup() returns at once while the menu stays open, so the menu has to delete itself when it
// closes.
void PlaceRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* m = menu(this);
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(event->globalPos());
}

void PlaceRow::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    placeTint(m_hint, Theme::accent());
    update();
    QWidget::enterEvent(event);
}

void PlaceRow::leaveEvent(QEvent* event) {
    m_hovering = false;
    placeTint(m_hint, Qt::transparent);
    update();
    QWidget::leaveEvent(event);
}

void PlaceRow::paintEvent(QPaintEvent*) {
    // Only the hover background is drawn here; the labels are child widgets and paint themselves
    // over it.
    if (!m_hovering) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 9, 9);
    p.fillPath(shape, Theme::chipHover());
}

// --- The page ---

RecentPlacesView::RecentPlacesView(RecentPlacesModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("RecentPlacesView"));
    // Besides passing the ownership, the parent is what RecentPlaces::show() looks at to learn
    // that a view was made.
    model->setParent(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageColumn(880, this);
    outer->addWidget(page);
    QVBoxLayout* column = page->content();
    column->setSpacing(24);
    column->setContentsMargins(28, 8, 28, 30);
    column->addWidget(new ToolHeader(
        placesText("Recent Places"),
        placesText("Where you've been and the files you opened or changed, over the last two weeks. Click a "
                   "folder to go back to it, or a file to see it in its folder."),
        this));

    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    auto* segmentsRow = new QHBoxLayout;
    segmentsRow->setSpacing(0);
    for (RecentPlacesModel::Show show : RecentPlacesModel::allShows) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("RecentPlacesShow") + RecentPlacesModel::toString(show));
        button->setText(placesText(RecentPlacesModel::toString(show).toUtf8().constData()));
        button->setCheckable(true);
        button->setChecked(show == model->show());
        // The button's id is the value of the choice. The click handler, segment() and rebuild()
        // all turn one into the other.
        m_segments->addButton(button, int(show));
        segmentsRow->addWidget(button);
    }
    // idClicked follows a user's click only, so the setChecked in rebuild() doesn't come back
    // through here.
    connect(m_segments, &QButtonGroup::idClicked, this,
            [this](int id) { m_model->setShow(RecentPlacesModel::Show(id)); });
    // Clear History goes under the kinds and the filter where the filter
    // would have less than its least width beside them.
    constexpr int filterLeast = 180;
    // The buttons must already be in their row for its width to be right. With segments 260 wide,
    // the controls need 260 + 12 + 180 = 452.
    auto* controls = new WrappingRow(segmentsRow->sizeHint().width() + 12 + filterLeast);
    controls->setSpacing(12);
    auto* lead = new QHBoxLayout;
    lead->setSpacing(12);
    lead->addLayout(segmentsRow);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("RecentPlacesFilter"));
    m_filter->setPlaceholderText(placesText("Filter by name"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMinimumWidth(filterLeast);
    m_filter->setMaximumWidth(220);
    // This signal is also sent when the program sets the text, so the model must put up with
    // getting its own text back.
    connect(m_filter, &QLineEdit::textChanged, m_model, &RecentPlacesModel::setText);
    lead->addWidget(m_filter);
    lead->addStretch(1);
    controls->addLayout(lead, 1);
    m_clear = new QPushButton(placesText("Clear History…"), this);
    m_clear->setObjectName(QStringLiteral("RecentPlacesClear"));
    connect(m_clear, &QPushButton::clicked, this, &RecentPlacesView::confirmClear);
    controls->addWidget(m_clear);
    column->addLayout(controls);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("RecentPlacesEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 60, 0, 0);
    useSecondaryText(m_empty);
    column->addWidget(m_empty);

    m_days = new QWidget(this);
    m_daysLayout = new QVBoxLayout(m_days);
    m_daysLayout->setContentsMargins(0, 0, 0, 0);
    m_daysLayout->setSpacing(24);
    column->addWidget(m_days);
    column->addStretch(1);

    connect(m_model, &RecentPlacesModel::changed, this, &RecentPlacesView::rebuild);
    // The history can change while the page is open, and the model doesn't pass its signal on, so
    // the view listens to it directly.
    connect(&m_model->history(), &PlacesHistory::changed, this, &RecentPlacesView::rebuild);
    // The first filling is made by hand, as no signal has been sent yet.
    rebuild();
}

QWidget* RecentPlacesView::segment(RecentPlacesModel::Show show) const {
    return m_segments->button(int(show));
}

// Sections that were replaced are no longer under m_days, even while they wait to be deleted, so
// only the current rows are found.
QList<PlaceRow*> RecentPlacesView::rows() const {
    return m_days->findChildren<PlaceRow*>();
}

void RecentPlacesView::confirmClear() {
    PaneAlert alert;
    alert.messageText = placesText("Clear Recent Places?");
    alert.informativeText = placesText("Kestrove forgets where you've been. Your files aren't touched.");
    alert.alertStyle = PaneAlert::Style::warning;
    alert.addButton(placesText("Clear"));
    alert.addButton(placesText("Cancel"));
    // "Clear" has to be the button added first, since the answer is compared by position. Any
    // other answer leaves everything as it is.
    if (alert.run(window()) != PaneAlert::firstButton) return;
    m_model->clear();
}

void RecentPlacesView::learnStatuses() {
    QList<QByteArray> paths;
    // All events are asked about, whatever the choice and the filter are, so changing those needs
    // no new questions.
    QList<PlaceEvent> events = m_model->history().log().events;
    events.append(m_model->othersOpened());
    for (const PlaceEvent& event : events)
        if (!m_asked.contains(event.path)) {
            // A path is asked about once in the page's life, even if it is in many events. This
            // also ends the circle in which rebuild() calls this method and the last answer calls
            // rebuild().
            m_asked.insert(event.path);
            paths.append(FileName::encode(event.path));
        }
    if (paths.isEmpty()) return;
    // The answers come one by one; the rows are made again once, after the last.
    auto left = std::make_shared<qsizetype>(paths.size());
    // The answers share one counter: with three paths it goes 3, 2, 1, 0, and the third answer
    // makes the rows anew. A missing item must be answered too, or the count wouldn't reach 0.
    WorkPools::statusOfEach(this, paths,
                            [this, left](const QByteArray& path, const std::optional<FileStatus>& status) {
                                Status s;
                                s.exists = status.has_value();
                                s.isFolder = status && status->isDirectory();
                                // rebuild() looks the status up by the event's path, so encoding
                                // and decoding a path must give the same text back.
                                m_statuses.insert(FileName::decode(path), s);
                                if (--*left == 0) rebuild();
                            });
}

void RecentPlacesView::rebuild() {
    learnStatuses();
    const PlacesLog& log = m_model->history().log();
    const QList<PlacesLog::Day> days = m_model->days(log);
    // Looks at the unfiltered lists, to tell a page with nothing recorded from one where the
    // choice or the filter hides everything.
    const bool holdsAny = !log.events.isEmpty() || !m_model->othersOpened().isEmpty();
    m_clear->setEnabled(holdsAny);
    if (QAbstractButton* b = m_segments->button(int(m_model->show()))) b->setChecked(true);
    // Set only when it differs: setText moves the cursor to the end, which would disturb someone
    // typing in the middle of the text.
    if (m_filter->text() != m_model->text()) m_filter->setText(m_model->text());
    m_empty->setVisible(days.isEmpty());
    m_empty->setText(
        !holdsAny ? placesText("Nothing yet. The folders you go to and the files you open show up here.")
                  : placesText("Nothing matches."));

    // An item taken from a layout belongs to the caller, and deleting it doesn't delete its
    // widget, so the two are let go separately.
    while (QLayoutItem* item = m_daysLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the page at once; deleted once its events are over.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const Date now = Date::now();
    const QLocale locale;
    for (const PlacesLog::Day& day : days) {
        auto* section = new QWidget(m_days);
        section->setObjectName(QStringLiteral("RecentPlacesDay"));
        auto* box = new QVBoxLayout(section);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(10);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        const QString title = PlacesLog::dayTitle(day.start, now, QTimeZone::systemTimeZone(), locale);
        auto* titleLabel = placeLabel(placesText(title.toUtf8().constData()).toUpper(),
                                      Theme::systemFont(11, QFont::DemiBold), section);
        titleLabel->setObjectName(QStringLiteral("RecentPlacesDayTitle"));
        placeTint(titleLabel, Theme::secondaryText());
        titleRow->addWidget(titleLabel);
        const QDate date = day.start.toDateTime().toLocalTime().date();
        QString dateText;
        // The title is compared in English, before translation. "Today" and "Yesterday" get the
        // weekday, day and month beside them; another single word, such as "Monday", gets the day
        // and month; a title with a space gets nothing.
        if (title == u"Today" || title == u"Yesterday")
            dateText = locale.toString(date, QStringLiteral("dddd d MMMM"));
        else if (!title.contains(u' '))
            dateText = locale.toString(date, QStringLiteral("d MMMM"));
        if (!dateText.isEmpty()) {
            auto* dateLabel = placeLabel(dateText, Theme::systemFont(11), section);
            placeTint(dateLabel, Theme::tertiaryText());
            titleRow->addWidget(dateLabel);
        }
        titleRow->addStretch(1);
        const qsizetype n = day.events.size();
        auto* count = placeLabel(LN("%n place", "%n places", n), Theme::systemFont(11), section);
        count->setObjectName(QStringLiteral("RecentPlacesDayCount"));
        placeTint(count, Theme::tertiaryText());
        titleRow->addWidget(count);
        box->addLayout(titleRow);

        auto* card = new PageCard(0, section);
        card->content()->setContentsMargins(0, 4, 0, 4);
        card->content()->setSpacing(0);
        bool first = true;
        for (const PlaceEvent& event : day.events) {
            // The hairline goes between rows, so none stands above the first.
            if (!first) {
                auto* line = new QWidget(card);
                line->setFixedHeight(1);
                line->setAutoFillBackground(true);
                QPalette p = line->palette();
                p.setColor(QPalette::Window, Theme::withAlpha(Theme::hairline(), 0.6));
                line->setPalette(p);
                auto* indent = new QHBoxLayout;
                indent->setContentsMargins(98, 0, 0, 0);
                indent->addWidget(line);
                card->content()->addLayout(indent);
            }
            first = false;
            // Without an answer yet, exists stays empty and the row decides how to show that.
            const auto known = m_statuses.constFind(event.path);
            const std::optional<bool> exists =
                known == m_statuses.cend() ? std::nullopt : std::optional<bool>(known->exists);
            auto* row = new PlaceRow(event, exists, known != m_statuses.cend() && known->isFolder, card);
            QPointer<RecentPlacesModel> model(m_model);
            // The callbacks outlive the local list of days, so each holds its own copy of what it
            // needs. The guarded pointer covers a model that goes before the row does.
            row->go = [model, event] {
                if (model) model->go(event);
            };
            // Forgetting sets off a rebuild that takes away this very row while its menu action is
            // still running, which is why old sections are deleted later and not at once.
            row->forget = [model, path = event.path] {
                if (model) model->forget(path);
            };
            card->content()->addWidget(row);
        }
        box->addWidget(card);
        m_daysLayout->addWidget(section);
    }
}

} // namespace kestrove
