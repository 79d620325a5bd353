#pragma once

#include "FileCore/FileItem.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace kestrove {

// The optional tray icon: the command palette, the recent folders, the
// latest downloads as rows that can be dragged into other programs, the
// downloads inbox, the Shelf and Quit. Shown while "ShowMenuBarExtra" is
// true and the desktop has a system tray. Its menu is built afresh each time
// it opens. Main thread only.
namespace TrayExtra {

inline const QString settingKey = QStringLiteral("ShowMenuBarExtra");
inline constexpr qsizetype recentLimit = 10;
inline constexpr qsizetype downloadLimit = 10;

// A command of the menu that the rest of the application carries out.
class Command {
public:
    virtual ~Command() = default;
    virtual void run() = 0;
    // Whether it can run now.
    virtual bool available() { return true; }
};
// A command of the menu on a location.
class LocationCommand {
public:
    virtual ~LocationCommand() = default;
    virtual void run(const QUrl& url) = 0;
};

// What the menu's commands reach in the rest of the application; each part
// installs its object into its place, and an empty place leaves its item
// disabled.
class MenuServices {
public:
    // Shows the command palette (over the window brought to the front first).
    Command* commandPalette = nullptr;
    // The downloads inbox page.
    Command* inbox = nullptr;
    Command* shelf = nullptr;
    Command* quit = nullptr;
    // Shows a folder in a browser window.
    LocationCommand* reveal = nullptr;
    // Opens a file in its default program.
    LocationCommand* openFile = nullptr;
};
MenuServices& services();

// One entry of the menu.
struct MenuItem {
    enum class Kind : uint8_t { command, heading, separator, folder, download };
    Kind kind = Kind::command;
    QString name; // the item's object name: "jumpTo", "recentFolder", "download", "inbox" …
    QString title;
    bool enabled = true;
    QUrl url;
    std::optional<FileItem> file; // a download's record
};

// The menu for these recent folders (most recent first) and latest
// downloads; `home` is the home folder, titled "Home".
QList<MenuItem> menuModel(const QList<QUrl>& recent, const QList<FileItem>& downloads, const QUrl& home);

// A name that marks a download still arriving: ".crdownload", ".part",
// ".download" (any letter case).
bool isIncomplete(const QString& name);
// The newest ten items of a Downloads listing: no dot files, no hidden
// items, no folders, no downloads still arriving; newest first by the date
// added (else the modification date), equal dates in listing order.
QList<FileItem> latestDownloads(const QList<FileItem>& listing);
// "12 KB · 3 hours ago" ("Zero bytes" for an empty file).
QString downloadDetail(const FileItem& item, const QDateTime& now);
// "5 minutes ago", "in 2 days", "now".
QString relativeDate(const QDateTime& date, const QDateTime& now);

// The Downloads folder (the desktop's user folder of that name).
QUrl downloadsFolder();

// Reads the setting (false when missing): installs the tray icon when true
// and the desktop has a tray, removes it when false. A tray host that starts
// later (a panel coming up after the session's programs) is waited for on
// the session bus, and the icon is put up once it registers.
void apply();
void install();
// Whether the desktop shows tray icons now: the system's answer, unless a
// test gives its own (none: the system's again).
class TrayCheck {
public:
    virtual ~TrayCheck() = default;
    virtual bool available() = 0;
};
void setTrayCheck(TrayCheck* check);
// The installed tray icon, or none.
QSystemTrayIcon* item();
// Fills the menu from the model; downloads come from the last listing of
// the Downloads folder, which is read again (off the main thread) each time
// the menu opens and fills the open menu again when it changes.
void fill(QMenu* menu);
// The last listing's downloads (tests set them).
void setDownloadsForTesting(const QList<FileItem>& downloads);
// Lists the Downloads folder off the main thread; `done` runs on the main
// thread with the latest downloads, unless a newer listing was started.
void refreshDownloads(std::function<void()> done = {});

} // namespace TrayExtra

// Watches the session bus for the desktop's tray host (the
// StatusNotifierWatcher service and a host registering with it) while the
// tray icon is wanted, and puts the icon up when one comes. Every question
// on the bus is asked without waiting for its answer.
class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    static TrayHostWatch& shared();
    // Starts watching (once), then asks whether a host is there already.
    void watchAndAsk();

public Q_SLOTS:
    void hostRegistered();

private:
    bool m_watching = false;
};

// The row of one download in the tray menu: icon, name and detail; a click
// opens the file and closes the menu, a drag of more than 4 pixels drags the
// file into another program instead.
class DownloadMenuRow : public QWidget {
    Q_OBJECT
public:
    DownloadMenuRow(const FileItem& item, QAction* menuItem, QWidget* parent = nullptr);
    QUrl url() const { return m_url; }
    bool highlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHighlighted(bool on);
    void closeMenu();

    QUrl m_url;
    QPointer<QAction> m_menuItem;
    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    bool m_highlighted = false;
    std::optional<QPoint> m_downAt;
};

} // namespace kestrove
