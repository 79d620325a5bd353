#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteStaging.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// The first connection to a server whose host key Kestrove doesn't know yet:
// the sentence carries the key's fingerprint; after the user confirms it,
// SFTPClient::trustHostKey(fingerprint) records the key.
class SFTPHostKeyError : public RemoteError {
public:
    SFTPHostKeyError(QString fingerprint, QString keyType);
    QString fingerprint; // "SHA256:…"
    QString keyType;     // "ssh-ed25519", …
    // The key as ssh names it: "ED25519 key fingerprint is SHA256:…".
    QString fingerprintLine() const;
};

// A server that offers another host key than the one trusted for it: the
// connection is refused. The sentence (which starts "The server's host key
// has changed") gives the new key and, when it can be read, the old one and
// the file and line that hold it.
class SFTPHostKeyChangedError : public RemoteError {
public:
    SFTPHostKeyChangedError(QString newFingerprint, QString newKeyType, QString oldFingerprint,
                            QString oldKeyType, QByteArray file, int line, bool inOwnFile);
    QString newFingerprint, newKeyType; // as the server offers it now
    QString oldFingerprint, oldKeyType; // as trusted; empty when it couldn't be read
    QByteArray file;                    // the known-hosts file that holds the old key
    int line = 0;                       // its line there (1 first)
    bool inOwnFile = false;             // that file is SFTPClient::knownHostsFile()
    // The keys as ssh names them: "ED25519 key fingerprint is SHA256:…";
    // the old one is empty when it couldn't be read.
    QString newFingerprintLine() const;
    QString oldFingerprintLine() const;
};

// The remote file system of an SFTP account, through the system's command-line
// client: one /usr/bin/sftp child per operation, in batch mode. No state lives
// between calls, so one client serves calls from several threads at once.
// Operations run on the caller's thread; a paused transfer stops the child
// (SIGSTOP, SIGCONT on resume) and a cancelled one ends it (SIGTERM).
class SFTPClient : public RemoteFileSystem {
public:
    struct Config {
        QString host;
        std::optional<int> port;
        QString username;
        QString identityFile; // "~" at the start stands for the home folder
        QString rootPath;     // empty: the login folder
        QStringList extraOptions;
        QString password; // empty: keys or agent only
        bool operator==(const Config&) const = default;
    };

    // The result of one child process.
    struct Outcome {
        int status = -1; // exit status; -1 when it ended by a signal
        QByteArray output;
        QByteArray errorOutput;
    };

    explicit SFTPClient(Config config);

    const Config& config() const { return m_config; }

    RemoteCapabilities capabilities() const override { return {false, false, true}; }
    QList<RemoteItem> list(const QString& path, const TransferContext& context) override;
    RemoteItem stat(const QString& path, const TransferContext& context) override;
    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const TransferContext& context) override;
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const TransferContext& context) override;
    // Small files go in batches of one session each (the files of one
    // folder, or of the folders this upload made), each file still written
    // under a staging name and renamed into its place; large files one at a
    // time, as upload() sends them.
    void uploadFiles(const QList<FileUpload>& files, const FilesProgress& progress,
                     const TransferContext& context) override;
    void makeNewFolders(const QStringList& paths, const TransferContext& context) override;
    void makeFolder(const QString& path, const TransferContext& context) override;
    void move(const QString& from, const QString& to, const TransferContext& context) override;
    void deleteItem(const RemoteItem& item, const TransferContext& context) override;
    void copy(const QString& from, const QString& to, const TransferContext& context) override;

    // ---- process, options and password helper

    static QByteArray executable(); // "/usr/bin/sftp"
    // The longest batch line sftp reads whole (its line buffer less the line feed).
    static constexpr qsizetype maxCommandBytes = 2046;
    // Bytes uploaded files must exceed before the upload is watched by listings.
    static constexpr int64_t uploadMonitorThreshold = 4000000;
    // The most files uploadFiles() sends in one batch (and folders makeNewFolders()).
    static constexpr qsizetype filesPerBatch = 1000;
    // How many batches uploadFiles() runs at the same time, each with at
    // least filesPerSession files.
    static constexpr qsizetype uploadSessions = 3;
    static constexpr qsizetype filesPerSession = 50;

    // The private folder of the askpass script and the control sockets:
    // $XDG_RUNTIME_DIR/kestrove, else "ssh" in the cache folder; owned by the
    // user, mode 0700, not a symbolic link. Created when missing; throws
    // RemoteError configuration when what is there can't be trusted.
    static QByteArray privateFolder();
    // Where privateFolder() is (nothing is created or checked).
    static QByteArray privateFolderPath();
    // Makes sure the askpass script exists with the right content and mode;
    // returns its path. It holds no secret: it answers only the password
    // prompt for $KESTROVE_SSH_LOGIN ("user@host"), and only with the line it
    // reads from the one-shot pipe $KESTROVE_SSH_SECRET_PIPE, whose name it
    // removes first. Key passphrases, confirmations and other hosts' prompts
    // get no answer.
    static QByteArray askpassScript();
    static QByteArray askpassContent();
    // Kestrove's own known-hosts file (in the support folder).
    static QByteArray knownHostsFile();

    // The child's environment: ours, LC_ALL=C, and with a password the askpass
    // variables and the expected login. The password itself is never in it
    // (a connection master started by the child keeps its environment for as
    // long as it lives): each batch hands it over through a SecretPipe, whose
    // path is `secretPipe` here. Throws when the script can't be made.
    QHash<QByteArray, QByteArray> environment(const QByteArray& secretPipe = {}) const;
    // "user@host" as ssh writes it in its password prompt.
    QString expectedLogin() const;
    // The tool's path of a server path (relative to the login folder when
    // there is no root path; never beginning with "-").
    QString remote(const QString& path) const;
    // One argument of a batch command, escaped for sftp's command parser.
    static QString quote(const QString& argument);
    // Throws RemoteError unsupported when the argument can't be sent in a
    // batch (line feed, carriage return or NUL).
    static void checkArgument(const QString& argument);
    // checkArgument() of each command, and the line length sftp reads whole.
    static void checkCommands(const QStringList& commands);
    // The line sftp echoes for a batch command (printed like a name).
    static QString echoLine(const QString& command);
    // The command line after the executable.
    QStringList arguments() const;
    // Throws RemoteError configuration when host, user or port can't be used.
    void checkConfig() const;
    // The known-hosts name of the server: host, or "[host]:port".
    QString hostPattern() const;

    // Runs one batch and returns its outcome, whatever its exit status; the
    // checks of run() come first. Throws CancelledError when cancelled.
    // `onOutput`, when given, sees standard output as it comes.
    Outcome runBatch(const QStringList& commands, const TransferContext& context,
                     const std::function<void()>& tick = {}, int tickMs = 400,
                     const std::function<void(QByteArrayView)>& onOutput = {}) const;
    // Runs one batch and returns its standard output without the echo lines.
    // `subject` is the server path named by a "not found" failure. `tick`,
    // when given, is called on the caller's thread about every `tickMs`.
    QString run(const QStringList& commands, const TransferContext& context, const QString& subject = {},
                const std::function<void()>& tick = {}, int tickMs = 400) const;
    // Classifies a failed batch from its error output.
    static RemoteError error(const QString& errorText, const QString& output);
    // What a failed batch did, for its message: "list", "download", … from
    // its first command.
    static QString operation(const QStringList& commands);
    // The error of a failed batch as the user reads it: what was done to
    // which path, and what the server or the tool said (or how sftp ended
    // when it said nothing). Sign-in failures and missing items keep their
    // own sentences; a refusal names the operation and the path.
    static RemoteError explained(const RemoteError& mapped, const QString& operation, const QString& subject,
                                 int status);

    // ---- host keys

    // The server's host key as it offers it now: (type, base64 blob).
    struct HostKey {
        QString type;
        QString blob;                // base64
        QString fingerprint() const; // "SHA256:" + unpadded base64 of the SHA-256
    };
    QList<HostKey> scanHostKeys(const TransferContext& context) const;
    // Records the server's current key in knownHostsFile() when its
    // fingerprint is the one given (as shown by SFTPHostKeyError); throws
    // RemoteError process when the server now offers another key.
    void trustHostKey(const QString& fingerprint, const TransferContext& context) const;
    // Removes the lines for this server (hostPattern()) from
    // knownHostsFile(), and nothing else: the next connection then asks to
    // trust the key the server offers. Keys in ~/.ssh/known_hosts stay.
    // Returns how many lines went; throws when the file can't be written.
    int forgetHostKey() const;
    // "ED25519" for "ssh-ed25519", "ECDSA", "RSA", …, as ssh names key types.
    static QString keyTypeName(const QString& type);
    // The fingerprint of a known-hosts line's key ("host type base64 …"),
    // with its type; none when the line holds no key.
    static std::optional<HostKey> keyOfKnownHostsLine(const QByteArray& line);
    // The error for a batch whose error output says the host key changed.
    SFTPHostKeyChangedError changedHostKey(const QString& errorText) const;

    // ---- listings

    // sftp prints a name's bytes as they are when printable ASCII, and as line
    // feed, carriage return and tab; every other byte as "\ooo". A backslash
    // is printed as it is, so a printed name can stand for several names.
    static QString printedName(const QByteArray& name);
    // The names (bytes) that sftp prints as `printed`, the one with every
    // escape read as a byte first; at most `limit` of them.
    static QList<QByteArray> readings(const QString& printed, qsizetype limit = 16);

    // One entry line of a long listing (with the lines a name holding line
    // feeds continues on), as printed.
    struct ListedLine {
        QChar type;       // the mode's first letter: one of "-dlpscb"
        QString mode;     // the whole mode column ("-rw-r--r--")
        QString printed;  // the name part as printed, continuation lines joined with "\n"
        int64_t size = 0; // the size column; 0 when it isn't a count
        std::optional<Date> modified;
        bool operator==(const ListedLine&) const = default;
    };
    static QList<ListedLine> parseLines(const QString& text, Date now);

    // The items of a listing whose names the text alone decides: a printed
    // name with one reading that appears once; links as files. The entries
    // that need a confirming listing are left out (list() confirms them).
    static QList<RemoteItem> parseListing(const QString& text, const QString& folder, Date now);
    // Appended to the shown name of an entry whose exact name couldn't be
    // confirmed; every operation refuses a path holding it.
    static const QString& unclearMark();
    static std::optional<Date> parseDate(const QString& month, const QString& day, const QString& timeOrYear,
                                         Date now);

    // Runs a program with an environment, writing `input` to its standard
    // input; cancellation and pausing act on its process group. Standard
    // output is read up to remoteReplyLimit: past it the program is ended and
    // RemoteError::replyTooLarge thrown.
    static Outcome runProcess(const QByteArray& program, const QList<QByteArray>& arguments,
                              const QHash<QByteArray, QByteArray>& environment, const QByteArray& input,
                              const TransferContext& context, const std::function<void()>& tick = {},
                              int tickMs = 400, const std::function<void(QByteArrayView)>& onOutput = {});

    // One listed entry after confirmation: its item, whether it is a
    // symbolic link, and whether its name stayed unclear.
    struct Entry {
        RemoteItem item;
        bool isLink = false;
        bool unclear = false;
    };
    // The entries of a folder, each name confirmed where the listing can be
    // read more than one way (with one more batch, or two).
    QList<Entry> listEntries(const QString& path, const TransferContext& context) const;

    // The account's key in RemoteStaging's record.
    QString stagingServer() const;
    // Removes the staging folders earlier uploads of this account left
    // behind (recorded ones only). Done before every upload and at the first
    // listing.
    void cleanUpStaging(const TransferContext& context) const;
    // Removes a staging folder `holder` (and the file `leftover` in it, when
    // given) after an upload, also after a cancel; its record is dropped
    // when the folder is gone, else kept for a later clean-up.
    void removeStaging(const QString& holder, const std::optional<QString>& leftover,
                       const RemoteStaging::Entry& entry) const;

    // The bytes free for the user in a server folder, as sftp's "df" gives
    // them (the server's statvfs@openssh.com extension); none when the
    // server can't tell.
    std::optional<int64_t> freeSpace(const QString& remoteFolder, const TransferContext& context) const;
    // The free space "df" printed, in bytes; none when the text holds no answer.
    static std::optional<int64_t> freeSpaceOf(const QString& dfOutput);

private:
    RemoteError failure(const Outcome& outcome, const QStringList& commands, const QString& subject,
                        const TransferContext& context) const;
    void deleteFolder(const QString& path, const TransferContext& context);
    qsizetype uploadBatch(const QList<FileUpload>& files, const QString& folder, qsizetype first,
                          const FilesProgress& progress, const TransferContext& context);

    Config m_config;
    std::shared_ptr<std::atomic<bool>> m_stagingChecked = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kestrove
