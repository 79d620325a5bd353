#pragma once

#include "Support/Desk.h"

#include <QComboBox>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace kestrove {

// The applications that open a kind of file, from the desktop's application
// entries and mimeapps.list (GIO). Each call reads those files: call them on
// a worker.
namespace OpenWith {

struct Application {
    QString id;   // the desktop entry's id ("org.gnome.TextEditor.desktop")
    QString name; // its display name
    QString icon; // a theme icon name or an icon file's path; may be empty
    bool isDefault = false;
    bool operator==(const Application&) const = default;
};

// The content type of a local file: by its name and its first bytes, read
// without following a link or waiting on a device. None when unreadable.
std::optional<QString> contentType(const QUrl& url);
// The type's description ("plain text document"); empty when it has none.
QString description(const QString& contentType);
// The default application first (once), then every other that can open the
// type, at most `limit`.
QList<Application> applications(const QString& contentType, int limit = 25);
// Opens the files with the application through GIO, as the desktop's own
// launchers do: the entry's command line is run with an argument list, never
// through a shell, and an application that asks to be started over D-Bus is.
// The program gets `startupId` (a new one when empty) as its startup
// notification id and activation token; under Wayland the compositor's
// token asked for with that id takes the place of both (waiting a moment
// for it), and where there is none no token is passed on. False (and
// `error`) on failure.
bool launch(const QString& appId, const QList<QUrl>& urls, QString* error = nullptr,
            const QByteArray& startupId = {});
// A new startup id for a launch the user asks for now: it carries the X
// server time of the user's latest input, where the platform is X11; under
// Wayland it also asks the compositor for the launch's activation token
// (only the main thread can). Any thread; call it when the user acts, before
// the launch goes to a worker.
QByteArray newStartupId();
// The variables that let a program started with `startupId` by other means
// (a desktop opener, a terminal) take the focus: under Wayland the token
// asked for with that id as XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID, or
// XDG_ACTIVATION_TOKEN unset where there is none (a null value); nothing
// elsewhere. May wait a moment for the token: the launch's worker.
QList<std::pair<QByteArray, QByteArray>> focusEnvironment(const QByteArray& startupId);
// Opens a file or link in the desktop's default application for it: a local
// file by its content type, any other URL by its scheme (the defaults GIO
// reads from mimeapps.list), started as `launch` starts it with
// `startupId` (from newStartupId, asked when the user acted). Where GIO
// knows no application, xdg-open is started with the file's path or the
// URL and the same ids. Never through a shell; a URL without a scheme is
// refused, so nothing given can be read as an option. Touches the disk and
// may wait a moment for the token: the launch's worker. False (and `error`)
// on failure.
bool openInDefaultApp(const QUrl& url, const QByteArray& startupId, QString* error = nullptr);
// The same for what the user asks for now (the main thread): the startup id
// and token are asked for here, the application is started on a worker.
void openInDefaultApp(const QUrl& url);
// The desk's road to the desktop's applications (Desk::open, Desk::openLink)
// through openInDefaultApp; the shell sets it once at start.
Desk::Opener& deskOpener();
// Makes the application the default for the type (the user's mimeapps.list).
bool setDefault(const QString& appId, const QString& contentType);

// The argument lists that a desktop entry's Exec line runs for the files:
// the line split by the entry format's quoting rules (no shell), %f and %u
// replaced by one file's path or URL (one program per file when several
// are given), %F and %U by all of them, "%%" by "%"; every other field code
// is dropped. An entry without a file code runs once, without the files.
// None when the line is malformed (an open quote, a trailing backslash) or
// names no program. Paths are raw bytes.
std::optional<QList<QList<QByteArray>>> commandLines(const QByteArray& exec, const QList<QUrl>& urls);

// Every application the desktop shows in its menus, sorted by name.
QList<Application> allApplications();
// Those of them whose entry lists one of the menu categories ("Utility",
// "System" …), sorted by name.
QList<Application> applicationsIn(const QStringList& categories);
// One application by its desktop entry id; none when it is not installed.
std::optional<Application> application(const QString& appId);

} // namespace OpenWith

// The "Open with" pop-up of the inspector: the applications that open the
// first URL, the default first and marked " (default)". Choosing one asks
// whether to make it the default for the kind ("Change All"), to open the
// files with it ("Just Open"), or nothing ("Cancel", which puts the pop-up
// back). Filled from a worker; `filled` tells when.
class OpenWithPopup : public QComboBox {
    Q_OBJECT
public:
    explicit OpenWithPopup(const QList<QUrl>& urls, QWidget* parent = nullptr);

    const QList<QUrl>& urls() const { return m_urls; }
    const QList<OpenWith::Application>& applications() const { return m_apps; }
    // How a choice opens files; the default runs OpenWith::launch on a worker.
    void setOpener(std::function<void(const QString& appId, const QList<QUrl>& urls)> opener) {
        m_opener = std::move(opener);
    }
    // Acts on the entry at `index` as a user's choice does.
    void choose(int index);

Q_SIGNALS:
    void filled();
    // After "Change All" was carried out (true when the default was set).
    void defaultChanged(bool ok);

protected:
    // The wheel scrolls what the pop-up sits in; it never picks an application.
    void wheelEvent(QWheelEvent* event) override;

private:
    QList<QUrl> m_urls;
    QList<OpenWith::Application> m_apps;
    std::optional<QString> m_type;
    int m_current = 0;
    std::function<void(const QString&, const QList<QUrl>&)> m_opener;
};

} // namespace kestrove
