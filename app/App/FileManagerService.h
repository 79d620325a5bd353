#pragma once

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace kestrove {

// org.freedesktop.FileManager1 on the session bus, so "show in folder"
// requests of other programs open in Kestrove. The name is held only while
// the user has chosen Kestrove for folders from other apps (Kestrove is the
// desktop's folder handler); otherwise whichever file manager the user chose
// answers. Only file: URIs are taken.
class FileManagerService : public QObject {
    Q_OBJECT
public:
    static inline const QString busName = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");

    explicit FileManagerService(QObject* parent = nullptr);
    ~FileManagerService() override;
    // Serves the object once the session bus is reached and, when the user
    // chose Kestrove (asked of xdg-mime), claims the bus name; the D-Bus
    // activation file under the user's data folder is brought in line with
    // the choice. All of it on a worker. `done` gets whether the name is
    // held now; nothing is claimed without a bus or while another file
    // manager holds the name.
    void registerOnSessionBus(std::function<void(bool owned)> done = {});
    // Claims or gives back the name after the user changed the choice.
    void follow(bool chosen, std::function<void(bool owned)> done = {});
    bool ownsName() const { return m_owned; }

    // The service of this process, when there is one (main thread).
    static FileManagerService* running();

    // file: URIs only; anything else is dropped.
    static QList<QUrl> fileURLs(const QStringList& uris);

private:
    bool m_served = false;
    bool m_owned = false;
    // The latest choice asked for; a late answer of an earlier one is not applied.
    int m_turn = 0;
};

class FileManagerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManagerAdaptor(FileManagerService* service);

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString& startupId);
    void ShowItems(const QStringList& uris, const QString& startupId);
    // The info panels of the items (at most ten, and only while the budget
    // of requests from outside allows).
    void ShowItemProperties(const QStringList& uris, const QString& startupId);
};

// The per-user D-Bus activation file of org.freedesktop.FileManager1
// ($XDG_DATA_HOME/dbus-1/services), which lets a "show in folder" request
// start Kestrove when it is not running. Written while the user has chosen
// Kestrove, removed (when it is ours) otherwise. Blocking: call off the main
// thread.
namespace FileManagerActivation {
QByteArray filePath();
// The file's text for a program path (quoted for the Exec key).
QByteArray text(const QByteArray& program);
// Writes or removes the file; false when that failed. Another program's
// file is never removed.
bool set(bool chosen);
} // namespace FileManagerActivation

} // namespace kestrove
