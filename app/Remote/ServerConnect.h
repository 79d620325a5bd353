#pragma once

#include "platform/NetworkMount.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace kestrove {

// Go › "Connect to Server…": mounts a file server (SMB, SFTP, FTP, WebDAV,
// NFS …) through the desktop's network file systems and opens the mounted
// folder in a window. Servers the application speaks to itself (S3,
// WebDAV and SFTP server panes) have their own windows.
namespace ServerConnect {

constexpr int recentLimit = 12;
// The addresses connected to, most recent first ("RecentServers").
QStringList recent();
void setRecent(const QStringList& addresses);

// The Connect to Server dialog (application-modal; returns at once).
void ask(QWidget* window);
// Mounts the address ("smb://" is put before one without a scheme) and
// opens the mounted folder; beeps at text that is no address.
void connect(const QString& address);

// What mounts: GVfs unless a test puts its own.
class Mounter {
public:
    virtual ~Mounter() = default;
    virtual void mount(const QString& address, QObject* context, NetworkMount::Asker asker,
                       std::function<void(NetworkMount::Result)> done) = 0;
};
// Installs a mounter (none restores GVfs); returns the previous one.
Mounter* setMounter(Mounter* mounter);

// GVfs's questions asked in the application's own dialogs.
NetworkMount::Asker dialogs();

} // namespace ServerConnect
} // namespace kestrove
