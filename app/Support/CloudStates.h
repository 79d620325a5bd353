#pragma once

#include "FileCore/CloudStatus.h"
#include "FileCore/FileItem.h"
#include "FileCore/SyncClientStatus.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <optional>

class QLocalSocket;

namespace kestrove {

// The cloud state of the items the panes show. A dataless item reads as
// CloudStatus::read says; an item in a folder that a Nextcloud or ownCloud
// desktop client syncs takes the state that client reports on its local
// socket, as its file-manager overlays do. The socket is spoken to without
// waiting: an item not answered yet reads as none, and `updated` follows
// when its state arrives or the client pushes a change. The sockets live in
// the user's own runtime folder (mode 0700), so only the user's own client
// can answer there. Main thread only.
class CloudStates : public QObject {
    Q_OBJECT
public:
    static CloudStates& shared();
    // `runtimeFolder`: where the clients' sockets are ($XDG_RUNTIME_DIR).
    explicit CloudStates(const QByteArray& runtimeFolder, QObject* parent = nullptr);
    ~CloudStates() override;

    // None for an item that is no cloud item, or whose state isn't known yet
    // (it is then asked for).
    std::optional<CloudStatus> status(const FileItem& item);

    // Asks the clients to download the items at `paths` now or to keep them
    // online only; worker thread (it writes to their sockets). False when a
    // path can't be put in a request or no client took it.
    bool keep(SyncClientStatus::Keep keep, const QList<QByteArray>& paths) const;

    // Forgets every state, question and failed connection (for tests that
    // start a client of their own).
    void resetForTesting();

Q_SIGNALS:
    // The state of the item at `path` arrived or changed; an empty path:
    // every item's may have.
    void updated(const QByteArray& path);

private:
    struct Client {
        QByteArray socketPath;
        QLocalSocket* socket = nullptr;
        QByteArray received;
        QSet<QByteArray> asked;    // paths asked of this connection
        QList<QByteArray> waiting; // asked before the connection stood
        QElapsedTimer failed;      // when the last connection failed or ended
        bool connected = false;    // the connection stood (its answers are in use)
    };
    void ask(const QByteArray& path);
    void connectClient(Client& client);
    void readLines(Client& client);
    void lost(Client& client);

    const QByteArray m_runtimeFolder;
    QList<Client*> m_clients;
    QHash<QByteArray, std::optional<CloudStatus>> m_states;
};

} // namespace kestrove
