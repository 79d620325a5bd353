#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <utility>

namespace kestrove::test {

// Runs the administrator helper the way pkexec does: as root, with
// PKEXEC_UID naming the asking user. That user lives in a private copy of the
// password file, bind-mounted over /etc/passwd in a mount namespace of the
// helper's own, so their home folder can be a test folder. Needs root and
// mount namespaces; `available` is false where they are missing.
class PkexecRunner {
public:
    static constexpr uint32_t uid = 4242;
    static constexpr uint32_t gid = 4242;

    // Makes `home` (owned by the test user) and the private password file
    // beside it, in `folder`.
    explicit PkexecRunner(const QByteArray& folder);

    const QByteArray& home() const { return m_home; }

    struct Run {
        bool available = false;
        int status = -1;
        QByteArray errorOutput;
    };
    // `pkexecUid` replaces the PKEXEC_UID value; `tmpfsAt` mounts a tmpfs
    // there first, and each pair of `binds` mounts its first folder at its
    // second (inside the namespace only).
    using Bind = std::pair<QByteArray, QByteArray>;
    Run run(const QByteArray& helper, const QList<QByteArray>& arguments,
            const QByteArray& pkexecUid = QByteArray::number(uid), const QByteArray& tmpfsAt = {},
            const QList<Bind>& binds = {}) const;

private:
    QByteArray m_home;
    QByteArray m_passwd;
};

} // namespace kestrove::test
