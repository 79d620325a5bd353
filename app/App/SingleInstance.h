#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <functional>

class QLocalServer;

namespace kestrove {

// One Kestrove per user session: the first launch listens on a socket in the
// user's private runtime folder; a later launch hands its arguments and
// working folder to it and exits. Connections from other users are refused.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Request {
        QStringList arguments; // without the program's own path
        QByteArray workingFolder;
        bool operator==(const Request&) const = default;
    };
    using Handler = std::function<void(const Request&)>;

    // The socket's path: <runtime>/kestrove/instance (or under the cache folder).
    static QByteArray socketPath();
    static QByteArray encode(const Request& request);
    static std::optional<Request> decode(const QByteArray& line);

    // How long a launch waits for the running instance, all steps together.
    static constexpr int launchWaitMs = 500;
    // Sends the request to a running instance; true when one took it within
    // `timeoutMs` for the whole exchange (connecting, writing, the answer).
    static bool forward(const Request& request, const QByteArray& path = socketPath(), int timeoutMs = 3000);

    explicit SingleInstance(Handler handler, QObject* parent = nullptr);
    // Starts listening (replacing a stale socket); false when the folder is
    // unsafe or the socket can't be made.
    bool listen(const QByteArray& path = socketPath());

private:
    void accept();
    Handler m_handler;
    QLocalServer* m_server = nullptr;
};

} // namespace kestrove
