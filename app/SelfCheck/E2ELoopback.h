#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QByteArray>
#include <QString>

namespace E2E {

// A local folder served as a server, for the self-check's remote
// scenarios: every server path is a path below `root`, every operation is
// an ordinary file-system call on the caller's thread. It keeps no state
// (no cache, no handles), copies on the server itself, offers no share
// links and reports no progress. A path with a ".." component is never
// followed: it is answered as not found, so nothing outside `root` is
// reached.
class LoopbackFileSystem : public kestrove::RemoteFileSystem {
public:
    explicit LoopbackFileSystem(QByteArray root) : m_root(std::move(root)) {}

    const QByteArray& root() const { return m_root; }

    kestrove::RemoteCapabilities capabilities() const override { return {true, false, false}; }
    QList<kestrove::RemoteItem> list(const QString& path, const kestrove::TransferContext& context) override;
    kestrove::RemoteItem stat(const QString& path, const kestrove::TransferContext& context) override;
    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const kestrove::TransferContext& context) override;
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const kestrove::TransferContext& context) override;
    void makeFolder(const QString& path, const kestrove::TransferContext& context) override;
    void move(const QString& from, const QString& to, const kestrove::TransferContext& context) override;
    void deleteItem(const kestrove::RemoteItem& item, const kestrove::TransferContext& context) override;
    void copy(const QString& from, const QString& to, const kestrove::TransferContext& context) override;

private:
    // The local path of a server path; throws notFound (the path as passed)
    // for a ".." component.
    QByteArray local(const QString& path) const;
    kestrove::RemoteItem item(const QString& path) const;

    QByteArray m_root;
};

} // namespace E2E
