#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrove {

// Mounts network locations (smb://, sftp://, ftp://, dav://, nfs:// …)
// through GIO's virtual file systems (GVfs), whose FUSE helper gives each
// mounted location a local path. Every GIO call runs on a thread of its
// own with its own main context, so no D-Bus call ever waits on the
// caller's thread; questions and results are delivered to a context object
// on its thread.
namespace NetworkMount {

// What GVfs asks for before it can log in.
struct PasswordRequest {
    QString message;
    QString defaultUser;
    QString defaultDomain;
    bool needsUser = false;
    bool needsDomain = false;
    bool needsPassword = false;
    bool anonymousAllowed = false;
    bool savingSupported = false;
};

struct Credentials {
    QString user;
    QString domain;
    QString password;
    bool anonymous = false;
    // Kept by the desktop's keyring (through GVfs); forgotten at log-out
    // otherwise.
    bool remember = false;
};

struct Result {
    enum class Status : uint8_t { mounted, cancelled, failed };
    Status status = Status::failed;
    // The mounted location's local path (mounted only).
    QByteArray localPath;
    // Why it failed, as GVfs says it (failed only).
    QString message;
};

// Answers GVfs's questions; each reply function must be called exactly
// once (a reply after the mount has ended is ignored).
struct Asker {
    // No credentials: the user cancelled.
    std::function<void(const PasswordRequest&, std::function<void(std::optional<Credentials>)>)> password;
    // A question with choices (an unknown host key, say); no index: cancelled.
    std::function<void(const QString& message, const QStringList& choices, std::function<void(std::optional<int>)>)>
        question;
};

// Mounts the location of `address` (an absolute URI) and calls `done` once
// on `context`'s thread; nothing is delivered once `context` is gone (the
// questions it would have asked are cancelled). A location that is already
// mounted counts as mounted.
void mount(const QString& address, QObject* context, Asker asker, std::function<void(Result)> done);

} // namespace NetworkMount
} // namespace kestrove
