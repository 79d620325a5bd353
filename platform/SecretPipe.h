#pragma once

#include <QByteArray>

namespace kestrove {

// A named pipe that hands a secret to one reader in a child process, so that
// the secret never sits in an environment, an argument list or a file. The
// pipe is made in a private folder with mode 0600 and holds the secret and a
// line feed; this object keeps its write end open (so that opening it for
// reading never blocks). The reader is expected to remove the name once it
// has opened it, so that nobody reads the secret twice; the name and the
// pipe are gone when the object goes in any case.
class SecretPipe {
public:
    SecretPipe() = default;
    ~SecretPipe();
    SecretPipe(const SecretPipe&) = delete;
    SecretPipe& operator=(const SecretPipe&) = delete;

    // Makes the pipe at `path` (which must not exist) and writes the secret
    // into it. 0 or the errno of the failure.
    int open(const QByteArray& path, const QByteArray& secret);
    const QByteArray& path() const { return m_path; }

private:
    QByteArray m_path;
    int m_fd = -1;
};

} // namespace kestrove
