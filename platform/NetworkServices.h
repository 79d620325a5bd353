#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace kestrove {

// The file servers that announce themselves on the local network (DNS
// service discovery through the Avahi daemon): SMB shares, SSH (SFTP)
// servers and WebDAV servers in the "local." domain. Browsing starts once
// and runs until the program ends; `changed` is sent on the main thread
// when the table changes. Without an Avahi daemon the
// table stays empty (and fills once a daemon appears).
class NetworkServices : public QObject {
    Q_OBJECT
public:
    // The service types browsed, in order.
    static constexpr const char* types[] = {"_smb._tcp", "_sftp-ssh._tcp", "_webdav._tcp"};

    static NetworkServices& shared();

    // Starts browsing (off the main thread); only the first call does anything.
    void start();
    // Service name → address of its host ("smb://Office-NAS.local").
    const QHash<QString, QString>& hosts() const { return m_hosts; }

    // What the browsers report, on the main thread. An SMB sighting
    // replaces an entry of another kind; no other kind replaces an SMB entry.
    void found(const QString& name, const QString& type);
    void removed(const QString& name);

Q_SIGNALS:
    // The table changed (several sightings in a row send it once).
    void changed();

private:
    NetworkServices() = default;
    void tableChanged();

    QHash<QString, QString> m_hosts;
    bool m_started = false;
    bool m_notifying = false;
};

} // namespace kestrove
