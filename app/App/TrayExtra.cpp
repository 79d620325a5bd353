#include "App/TrayExtra.h"

#include "Browser/PaneMarks/RecentFolders.h"
#include "Design/Appearance.h"
#include "Design/Symbols.h"
#include "FileCore/DirectoryLister.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>

namespace kestrove {

namespace TrayExtra {

namespace {

struct State {
    // Both pointers are guarded and turn null when their object is deleted, so removing the icon
    // needs no further bookkeeping here.
    QPointer<QSystemTrayIcon> icon;
    QPointer<QMenu> menu;
    QList<FileItem> downloads;
    // Number of the newest refresh; a listing that comes back with an older number is dropped.
    quint64 generation = 0;
};

State& state() {
    static State s;
    return s;
}

// Lets two spellings of a folder compare equal: "/home/ana/" becomes "/home/ana", while "/" keeps
// its only slash.
QByteArray standardized(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Sorting and the row's detail text both use this date, so the order agrees with the ages shown.
Date shownDate(const FileItem& item) {
    return item.added.value_or(item.modified);
}

MenuItem separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    return item;
}

MenuItem heading(const QString& title) {
    MenuItem item;
    item.kind = MenuItem::Kind::heading;
    item.title = title;
    item.enabled = false;
    return item;
}

// A title as a menu item: a folder's or file's name in it shows its control
// and direction characters as marks, and a literal "&" is doubled, or it
// would mark a mnemonic.
QString menuText(const QString& title) {
    return DisplayName::visible(title).replace(u'&', QStringLiteral("&&"));
}

MenuItem command(const QString& name, const QString& title, bool enabled) {
    MenuItem item;
    item.name = name;
    item.title = title;
    item.enabled = enabled;
    return item;
}

} // namespace

// The pointers in here are not owned; whoever installs an object must keep it alive for as long as
// the menu may use it.
MenuServices& services() {
    static MenuServices s;
    return s;
}

// Decides content, order and enabled state without creating a widget. Titles stay raw here; fill()
// escapes them when it makes the actions.
QList<MenuItem> menuModel(const QList<QUrl>& recent, const QList<FileItem>& downloads, const QUrl& home) {
    const MenuServices& s = services();
    QList<MenuItem> items;
    // Needs an installed palette that also says it is available at this moment, since the answer
    // is fixed until the menu is filled again.
    items.append(
        command(QStringLiteral("jumpTo"), L("Jump To…"), s.commandPalette && s.commandPalette->available()));
    items.append(separator());
    items.append(heading(L("Recent Folders")));
    const QByteArray homePath = standardized(FileUrl::path(home));
    for (const QUrl& folder : recent.mid(0, recentLimit)) {
        MenuItem item = command(QStringLiteral("recentFolder"), QString(), s.reveal != nullptr);
        item.kind = MenuItem::Kind::folder;
        item.url = folder;
        // Both sides have their trailing slashes removed first, or a home folder recorded as
        // "/home/ana/" would miss its special title.
        item.title = standardized(FileUrl::path(folder)) == homePath ? QStringLiteral("Home")
                                                                     : Format::folderTitle(folder);
        items.append(item);
    }
    items.append(separator());
    items.append(heading(L("Latest Downloads — drag one into any app")));
    for (const FileItem& file : downloads) {
        MenuItem item = command(QStringLiteral("download"), file.name, s.openFile != nullptr);
        item.kind = MenuItem::Kind::download;
        item.url = file.url();
        item.file = file;
        items.append(item);
    }
    // The heading above is there in either case, so an empty list gets a disabled line under it.
    if (downloads.isEmpty()) {
        MenuItem none = command(QStringLiteral("nothingDownloaded"), L("Nothing downloaded yet"), false);
        items.append(none);
    }
    items.append(command(QStringLiteral("inbox"), L("Sort Downloads…"), s.inbox != nullptr));
    items.append(separator());
    items.append(command(QStringLiteral("shelf"), L("Shelf"), s.shelf != nullptr));
    items.append(command(QStringLiteral("quit"), L("Quit Kestrove"), s.quit != nullptr));
    return items;
}

// Looks at the last extension only: "film.mkv.part" counts as incomplete, "film.part.mkv" doesn't,
// and a name without a dot never does.
bool isIncomplete(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return false;
    const QString extension = name.mid(dot + 1).toLower();
    return extension == u"crdownload" || extension == u"part" || extension == u"download";
}

QList<FileItem> latestDownloads(const QList<FileItem>& listing) {
    QList<FileItem> kept;
    for (const FileItem& item : listing) {
        if (item.name.startsWith(u'.') || (item.flags & FileItem::hiddenFlag)) continue;
        if (item.kind == FileItem::Kind::folder || isIncomplete(item.name)) continue;
        kept.append(item);
    }
    // The stable sort keeps items with the same second in listing order, so the rows don't swap
    // places between two listings of an unchanged folder.
    std::stable_sort(kept.begin(), kept.end(), [](const FileItem& a, const FileItem& b) {
        return shownDate(a).unixSeconds() > shownDate(b).unixSeconds();
    });
    return kept.mid(0, downloadLimit);
}

// Gives the largest unit that fits, rounded down: 5400 seconds are less than a day but more than
// an hour, and 5400 / 3600 gives "1 hour ago". A date two days ahead gives -172800 seconds, which
// reads "in 2 days".
QString relativeDate(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = date.secsTo(now);
    const qint64 span = seconds < 0 ? -seconds : seconds;
    struct Unit {
        qint64 length;
        const char* one;
        const char* many;
    };
    // The order must stay from longest to shortest, because the loop takes the first unit that
    // fits. Months count as 30 days and years as 365.
    static const Unit units[] = {
        {365 * 86400, "%n year", "%n years"}, {30 * 86400, "%n month", "%n months"},
        {7 * 86400, "%n week", "%n weeks"},   {86400, "%n day", "%n days"},
        {3600, "%n hour", "%n hours"},        {60, "%n minute", "%n minutes"},
        {1, "%n second", "%n seconds"},
    };
    if (span == 0) return L("now");
    for (const Unit& unit : units) {
        if (span < unit.length) continue;
        const qint64 count = span / unit.length;
        const QString amount = LN(unit.one, unit.many, count);
        return seconds < 0 ? L("in %1", amount) : L("%1 ago", amount);
    }
    return L("now");
}

QString downloadDetail(const FileItem& item, const QDateTime& now) {
    return Format::byteCount(item.size) + QStringLiteral(" · ") +
           relativeDate(shownDate(item).toDateTime(), now);
}

// An empty URL means that no such folder is known; refreshDownloads() then takes the listing as
// empty.
QUrl downloadsFolder() {
    const QString path = UserFolders::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty()) return {};
    return FileUrl::fromPath(FileName::encode(path), true);
}

void setDownloadsForTesting(const QList<FileItem>& downloads) {
    state().downloads = downloads;
}

// Call on the main thread, as the counter isn't locked. With two refreshes under way, numbered 1
// and 2, the result of 1 finds the counter at 2 and is discarded, and its `done` isn't called.
void refreshDownloads(std::function<void()> done) {
    const quint64 generation = ++state().generation;
    const QUrl folder = downloadsFolder();
    WorkPools::forUrl(folder)->start([folder, generation, done = std::move(done)] {
        QList<FileItem> listing;
        if (folder.isValid()) {
            try {
                listing = DirectoryLister::list(folder);
            } catch (const std::exception&) {
                // A folder that can't be listed shows no downloads.
                noteIgnoredError("The downloads folder couldn't be listed", true);
            }
        }
        // Filtering and sorting also run on the worker, so a large folder doesn't hold up the main
        // thread.
        QList<FileItem> latest = latestDownloads(listing);
        if (!qApp) return;
        // Queued to the application object, so that the shared state is read and changed on the
        // main thread.
        QMetaObject::invokeMethod(
            qApp,
            [generation, latest = std::move(latest), done] {
                State& s = state();
                if (generation != s.generation) return;
                const bool changed = s.downloads != latest;
                s.downloads = latest;
                // A closed menu needs no refill, because it is filled when it next opens; an open
                // one is rebuilt only when the list differs, which spares the row under the
                // pointer.
                if (changed && s.menu && s.menu->isVisible()) fill(s.menu);
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

// Clearing deletes the actions the menu owns, and the download rows with them, so no pointer to an
// entry may be kept across a call.
void fill(QMenu* menu) {
    menu->clear();
    const MenuServices& s = services();
    const QUrl home = FileUrl::fromPath(SupportPaths::home(), true);
    const QList<QUrl> recent = RecentFolders::shared().urls;
    for (const MenuItem& entry : menuModel(recent, state().downloads, home)) {
        if (entry.kind == MenuItem::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        if (entry.kind == MenuItem::Kind::download && entry.file) {
            auto* action = new QWidgetAction(menu);
            action->setObjectName(entry.name);
            action->setText(menuText(entry.title));
            action->setData(entry.url);
            action->setEnabled(entry.enabled);
            // The action takes ownership of the row and deletes it along with itself.
            action->setDefaultWidget(new DownloadMenuRow(*entry.file, action));
            // The row deals with mouse clicks itself; this connection serves an activation of the
            // action, such as from the keyboard. The service is looked up when it fires, not when
            // the menu is filled.
            QObject::connect(action, &QAction::triggered, menu, [url = entry.url] {
                if (LocationCommand* const open = services().openFile) open->run(url);
            });
            menu->addAction(action);
            continue;
        }
        QAction* action = menu->addAction(menuText(entry.title));
        action->setObjectName(entry.name);
        action->setEnabled(entry.enabled);
        if (entry.kind == MenuItem::Kind::folder) {
            action->setData(entry.url);
            action->setIcon(QIcon::fromTheme(entry.title == u"Home" ? QStringLiteral("user-home")
                                                                    : QStringLiteral("folder")));
            QObject::connect(action, &QAction::triggered, menu, [url = entry.url] {
                if (LocationCommand* const reveal = services().reveal) reveal->run(url);
            });
            continue;
        }
        // Stays null for headings, for the "nothing downloaded" line and for commands without an
        // installed object; those get no connection.
        Command* run = nullptr;
        if (entry.name == u"jumpTo")
            run = s.commandPalette;
        else if (entry.name == u"inbox")
            run = s.inbox;
        else if (entry.name == u"shelf")
            run = s.shelf;
        else if (entry.name == u"quit")
            run = s.quit;
        if (run) QObject::connect(action, &QAction::triggered, menu, [run] { run->run(); });
    }
}

QSystemTrayIcon* item() {
    return state().icon.data();
}

namespace {
// Not owned; null means that Qt is asked.
TrayCheck* trayCheck = nullptr;

// Serves both as the bus name and as the interface name in the calls below.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

bool onX11() {
    return QGuiApplication::platformName().compare(QLatin1String("xcb"), Qt::CaseInsensitive) == 0;
}
} // namespace

void setTrayCheck(TrayCheck* check) {
    trayCheck = check;
}

// Does nothing when the icon exists or there is no tray, so the several paths that lead here may
// each call it, in any order and more than once.
void install() {
    State& s = state();
    if (s.icon) return;
    if (!(trayCheck ? trayCheck->available() : QSystemTrayIcon::isSystemTrayAvailable())) return;
    auto* icon = new QSystemTrayIcon(qApp);
    icon->setObjectName(QStringLiteral("TrayExtra"));
    icon->setIcon(Symbols::icon(QStringLiteral("folder.fill.badge.gearshape")));
    icon->setToolTip(QStringLiteral("Kestrove"));
    // The tray icon doesn't take ownership of its context menu, so the menu is tied to the icon's
    // destruction below.
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("TrayMenu"));
    QObject::connect(icon, &QObject::destroyed, menu, &QObject::deleteLater);
    // Fills from the last listing first, so the menu opens with content; the refresh replaces the
    // rows later if something changed.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        fill(menu);
        refreshDownloads();
    });
    icon->setContextMenu(menu);
    s.icon = icon;
    s.menu = menu;
    // Gives the first opening a listing to show, if it has arrived by then.
    refreshDownloads();
    icon->show();
}

void apply() {
    if (Preferences::boolForKey(settingKey, false)) {
        if (state().icon) return;
        if (!QDBusConnection::sessionBus().isConnected()) {
            install(); // no bus: only the X11 tray can be there
            return;
        }
        // The icon isn't put up here directly: the watch calls install() once the bus has answered
        // or a host registers.
        TrayHostWatch::shared().watchAndAsk();
        return;
    }
    State& s = state();
    if (s.icon) {
        s.icon->hide();
        // Deleting clears the guarded pointer, so a later apply() can install anew; the menu
        // follows through the icon's destroyed signal.
        delete s.icon.data();
    }
}

} // namespace TrayExtra

TrayHostWatch& TrayHostWatch::shared() {
    static auto* watch = new TrayHostWatch; // kept until quit
    return *watch;
}

// Runs again each time the watcher service registers, so the flag keeps the subscriptions from
// being doubled while the question is repeated. Subscribing comes before asking: a host that
// registers in between is then still noticed.
void TrayHostWatch::watchAndAsk() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_watching) {
        m_watching = true;
        auto* services = new QDBusServiceWatcher(TrayExtra::watcherService, bus,
                                                 QDBusServiceWatcher::WatchForRegistration, this);
        // A new watcher may already have its host; else the host's signal follows.
        connect(services, &QDBusServiceWatcher::serviceRegistered, this, [this] { watchAndAsk(); });
        bus.connect(QString(), TrayExtra::watcherPath, TrayExtra::watcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    }
    QDBusMessage get = QDBusMessage::createMethodCall(TrayExtra::watcherService, TrayExtra::watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << TrayExtra::watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    // The reply arrives through the event loop; an error, such as no watcher service on the bus,
    // is treated like the answer "no host".
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        if (!reply.isError() && reply.value().variant().toBool()) {
            hostRegistered();
            return;
        }
        // No host on the bus yet. The system decides once whether its tray
        // icons go over the bus, so it is asked only once a host is there;
        // on X11 the older tray may be there meanwhile.
        if (TrayExtra::onX11() && Preferences::boolForKey(TrayExtra::settingKey, false)) TrayExtra::install();
    });
}

void TrayHostWatch::hostRegistered() {
    // The setting is read again because a signal or reply may arrive after the user has turned the
    // icon off; the watch itself goes on.
    if (Preferences::boolForKey(TrayExtra::settingKey, false)) TrayExtra::install();
}

DownloadMenuRow::DownloadMenuRow(const FileItem& item, QAction* menuItem, QWidget* parent)
    : QWidget(parent), m_url(item.url()), m_menuItem(menuItem) {
    setObjectName(QStringLiteral("DownloadMenuRow"));
    setMinimumWidth(300);
    setFixedHeight(40);
    // Moves are delivered without a pressed button too, which is why mouseMoveEvent() checks for a
    // remembered press.
    setMouseTracking(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(30, 30);
    m_icon->setPixmap(Format::icon(item).pixmap(30, 30));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 4, 0, 0);
    texts->setSpacing(1);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText); // a file's name is never markup
    QFont nameFont = m_name->font();
    nameFont.setPointSizeF(13);
    m_name->setFont(nameFont);
    // Elided in the middle, so that both the start of a long name and its extension stay visible.
    m_name->setText(QFontMetrics(nameFont).elidedText(DisplayName::visible(item.name), Qt::ElideMiddle, 240));
    m_detail = new QLabel(TrayExtra::downloadDetail(item, QDateTime::currentDateTime()), this);
    m_detail->setObjectName(QStringLiteral("detail"));
    QFont detailFont = m_detail->font();
    detailFont.setPointSizeF(11);
    m_detail->setFont(detailFont);
    texts->addWidget(m_name);
    texts->addWidget(m_detail);
    texts->addStretch();
    row->addLayout(texts, 1);
    // The name and the detail in the menu's colours, also after a switch of
    // scheme while the menu is open.
    Appearance::follow(this, [this] { setHighlighted(m_highlighted); });
    // The thumbnail replaces the icon when one comes; the request ends with the row.
    const QPointer<QLabel> icon = m_icon;
    Thumbnails::shared().request(item, 60, false, this, [icon](const QImage& image) {
        if (icon && !image.isNull())
            icon->setPixmap(
                QPixmap::fromImage(image.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    });
}

void DownloadMenuRow::setHighlighted(bool on) {
    // Remembered first, so that a change of scheme can apply the same state again with new
    // colours.
    m_highlighted = on;
    // The application's, which a switch of scheme has changed by the time it is told.
    const QPalette p = QApplication::palette(this);
    QPalette names = m_name->palette();
    names.setColor(QPalette::WindowText,
                   on ? p.color(QPalette::HighlightedText) : p.color(QPalette::WindowText));
    m_name->setPalette(names);
    QPalette details = m_detail->palette();
    details.setColor(QPalette::WindowText,
                     on ? p.color(QPalette::HighlightedText) : p.color(QPalette::PlaceholderText));
    m_detail->setPalette(details);
    update();
}

// Paints only the background; the labels are child widgets and are drawn over it. At 300 by 40 the
// highlight measures 290 by 38.
void DownloadMenuRow::paintEvent(QPaintEvent*) {
    if (!m_highlighted) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(5, 1, -5, -1), 4, 4);
    painter.fillPath(path, palette().color(QPalette::Highlight));
}

void DownloadMenuRow::enterEvent(QEnterEvent*) {
    setHighlighted(true);
}

void DownloadMenuRow::leaveEvent(QEvent*) {
    setHighlighted(false);
}

void DownloadMenuRow::mousePressEvent(QMouseEvent* event) {
    // A set point means a press that is still undecided between click and drag.
    m_downAt = event->position().toPoint();
}

void DownloadMenuRow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_downAt) return;
    const QPoint moved = event->position().toPoint() - *m_downAt;
    // A move of (3, 2) is about 3.6 pixels and still a click; (3, 3) is about 4.2 and starts a
    // drag.
    if (std::hypot(double(moved.x()), double(moved.y())) <= 4) return;
    // Forgotten before the drag starts, so that a release afterwards can't also open the file.
    m_downAt.reset();
    Desk::shared().drag(this, {m_url}, m_icon->pixmap());
    closeMenu();
}

void DownloadMenuRow::mouseReleaseEvent(QMouseEvent*) {
    if (!m_downAt) return;
    m_downAt.reset();
    // Copied so that opening doesn't depend on the row once its menu has closed.
    const QUrl url = m_url;
    closeMenu();
    if (TrayExtra::LocationCommand* const open = TrayExtra::services().openFile) open->run(url);
}

// Goes up to the nearest menu among the parents; a row that isn't inside a menu is left alone.
void DownloadMenuRow::closeMenu() {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            menu->close();
            return;
        }
}

} // namespace kestrove
