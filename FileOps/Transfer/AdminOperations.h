#pragma once

#include "FileOps/OperationError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// A single file action redone with administrator rights, for items the
// user's own rights don't allow. On this system it runs our small helper
// program through pkexec, with an argument list (never shell text); the
// system asks for an administrator's password first. Each value describes one
// action on one item; callers run a list of them one by one.
class PrivilegedOperation {
public:
    enum class Case : uint8_t {
        copy = 0,       // item, to: destination folder
        move = 1,       // item, to: destination folder
        trash = 2,      // item
        makeFolder = 3, // folder to make
        rename = 4,     // item, to: new name
        setMode = 5,    // item, mode, recursive
        setOwner = 6,   // item, user, group (optional), recursive
        setLocked = 7,  // item, lock
    };

    static PrivilegedOperation copy(const QUrl& item, const QUrl& to);
    static PrivilegedOperation move(const QUrl& item, const QUrl& to);
    static PrivilegedOperation trash(const QUrl& item);
    static PrivilegedOperation makeFolder(const QUrl& folder);
    static PrivilegedOperation rename(const QUrl& item, const QString& to);
    static PrivilegedOperation setMode(const QUrl& item, uint16_t mode, bool recursive);
    static PrivilegedOperation setOwner(const QUrl& item, const QString& user,
                                        const std::optional<QString>& group, bool recursive);
    static PrivilegedOperation setLocked(const QUrl& item, bool lock);

    Case type() const { return m_case; }
    const QUrl& item() const { return m_item; }
    const QUrl& destination() const { return m_destination; } // copy, move
    const QString& newName() const { return m_name; }         // rename
    uint16_t mode() const { return m_mode; }                  // setMode
    const QString& user() const { return m_name; }            // setOwner
    const std::optional<QString>& group() const { return m_group; }
    bool recursive() const { return m_flag; } // setMode, setOwner
    bool lock() const { return m_flag; }      // setLocked

    // The URL the operation acts on: the destination folder for copy and
    // move, the item (or folder) for every other case.
    QUrl target() const;

    // The commands that carry the operation out, each an argument list whose
    // first argument is the program's full path (our helper program).
    QList<QList<QByteArray>> commands() const;

    // The same operation with its paths at the items' real places: the
    // links of the folders resolved as this user sees them, the last
    // component kept (a link there is acted on itself); a path that can't be
    // resolved stays as it is. This is what run() hands the helper, and what
    // a confirmation should name. Reads the file system: never call it on the
    // GUI thread.
    PrivilegedOperation atRealPlaces() const;

    // Quoted for the POSIX shell: in single quotes, each single quote inside
    // written as '\''. Copy Path uses it for the shell-escaped form.
    static QByteArray quote(const QByteArray& bytes);

    // Performs the operation and returns when it has ended. The helper is
    // given atRealPlaces() (it follows no link itself). Moves, trashing
    // and renames are first checked against the naming rule and the deletion
    // guard (the helper asks the guard again itself). Throws OperationError:
    // badName, refused, or system with the helper's message; a missing
    // pkexec, an unanswered or refused password prompt and a helper that
    // can't start are failures too.
    void run() const;
    // The same, cancellable: `cancelled` is asked while the helper runs; once
    // it answers true the helper is stopped (it removes what it made) and
    // run() throws OperationError::system with ECANCELED as its number, unless
    // the helper had already finished.
    void run(const std::function<bool()>& cancelled) const;

    // How the helper is started: gets the helper's argument list (without the
    // helper's own path) and returns the outcome. The default runs
    // `pkexec <helper> <arguments…>`.
    struct Launch {
        bool started = false;   // false: the program could not be started at all
        int exitStatus = -1;    // the exit status, or -1 when it ended by a signal
        QByteArray errorOutput; // what it wrote to standard error
        bool canceled = false;  // it was told to stop
    };
    using Cancelled = std::function<bool()>;
    using Launcher = std::function<Launch(const QByteArray& program, const QList<QByteArray>& arguments,
                                          const Cancelled& cancelled)>;
    // Replaces the launcher (tests run the helper directly); an empty
    // function restores the default.
    static void setLauncherForTesting(Launcher launcher);
    // The helper program's path for the running program (helperFor). Never
    // a build folder's.
    static QByteArray helperPath();
    // Where the helper is for a program at `program`: beside it, else where
    // the install layout puts it from the program (so an install under any
    // prefix finds its own), else where this build installs it.
    static QByteArray helperFor(const QByteArray& program);
    // Makes helperPath() answer `path` (tests use the helper they built);
    // empty restores the installed lookup.
    static void setHelperPathForTesting(const QByteArray& path);

    bool operator==(const PrivilegedOperation&) const = default;

private:
    PrivilegedOperation(Case c, QUrl item) : m_case(c), m_item(std::move(item)) {}

    Case m_case;
    QUrl m_item;
    QUrl m_destination;
    QString m_name;
    std::optional<QString> m_group;
    uint16_t m_mode = 0;
    bool m_flag = false;
};

} // namespace kestrove
