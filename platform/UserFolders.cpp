#include "platform/UserFolders.h"

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Inotify.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <array>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace kestrove::UserFolders {

namespace {

struct Folder {
    QStandardPaths::StandardLocation location;
    const char* key;      // XDG_<key>_DIR
    const char* fallback; // below the home when the file names none
};

constexpr std::array<Folder, 8> folders{{
    {QStandardPaths::DesktopLocation, "DESKTOP", "/Desktop"},
    {QStandardPaths::DocumentsLocation, "DOCUMENTS", "/Documents"},
    {QStandardPaths::DownloadLocation, "DOWNLOAD", "/Downloads"},
    {QStandardPaths::MusicLocation, "MUSIC", "/Music"},
    {QStandardPaths::PicturesLocation, "PICTURES", "/Pictures"},
    {QStandardPaths::MoviesLocation, "VIDEOS", "/Videos"},
    {QStandardPaths::PublicShareLocation, "PUBLICSHARE", "/Public"},
    {QStandardPaths::TemplatesLocation, "TEMPLATES", "/Templates"},
}};

const QByteArray fileName = QByteArrayLiteral("user-dirs.dirs");

std::optional<qsizetype> indexOf(QStandardPaths::StandardLocation location) {
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i].location == location) return qsizetype(i);
    return std::nullopt;
}

// The environment the answers depend on.
QByteArray environmentKey() {
    return qgetenv("HOME") + '\0' + qgetenv("XDG_CONFIG_HOME");
}

QString configHome() {
    const QString given = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    return given.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : given;
}

// The file's text, links followed as any reader of it does; empty when it is
// missing, not a regular file (a FIFO never blocks) or larger than such a
// file ever is.
QByteArray readFile(const QString& path) {
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) return {};
    struct stat st {};
    if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const AtomicFile::ReadResult result = AtomicFile::readOpenFile(fd.fd(), 65536);
    return result.ok() ? result.data : QByteArray();
}

// The folders a user-dirs.dirs text names, in the order of `folders`: lines
// `XDG_<key>_DIR=<value>`, the value in double quotes or not, "$HOME" at its
// start standing for the home folder; the last line of a key holds.
std::array<QString, folders.size()> parse(const QByteArray& content, const QString& home) {
    QHash<QString, QString> values;
    for (const QString& line : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("XDG_"))) continue;
        const qsizetype end = line.lastIndexOf(QLatin1String("_DIR="));
        if (end < 4) continue;
        QString value = line.mid(end + 5);
        if (value.endsWith(QLatin1Char('\r'))) value.chop(1);
        if (value.size() > 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (value.startsWith(QLatin1String("$HOME"))) value = home + value.mid(5);
        values.insert(line.mid(4, end - 4), value);
    }
    std::array<QString, folders.size()> result;
    for (size_t i = 0; i < folders.size(); ++i) {
        QString value = values.value(QLatin1String(folders[i].key));
        if (value.size() > 1 && value.endsWith(QLatin1Char('/'))) value.chop(1);
        result[i] = value.isEmpty() ? home + QLatin1String(folders[i].fallback) : value;
    }
    return result;
}

class Cache {
public:
    std::optional<QString> answer(QStandardPaths::StandardLocation location) {
        const std::optional<qsizetype> index = indexOf(location);
        if (!index) return std::nullopt;
        std::lock_guard guard(m_lock);
        if (!holds()) fill();
        return m_answers[size_t(*index)];
    }
    void readAhead() {
        std::lock_guard guard(m_lock);
        if (!holds()) fill();
    }
    int reads() {
        std::lock_guard guard(m_lock);
        return m_reads;
    }

private:
    // Whether the kept answers are still those of the file: the same
    // environment, and no news of the file from the watch (a read of the
    // kernel's queue of events, which never waits for the disk).
    bool holds() {
        if (!m_filled || m_key != environmentKey()) return false;
        if (m_watch < 0 || !m_inotify.isOpen()) return false;
        std::vector<Inotify::Event> events;
        if (!m_inotify.read(events)) return false;
        bool holds = true;
        for (const Inotify::Event& event : events)
            if (event.wd != m_watch || event.name.isEmpty() || event.name == fileName ||
                (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)))
                holds = false;
        return holds;
    }

    void fill() {
        m_key = environmentKey();
        const QString config = configHome();
        // Watched before the file is read: a change while it is read is news.
        if (m_watch >= 0) m_inotify.removeWatch(m_watch);
        m_watch = -1;
        if (m_inotify.isOpen()) {
            std::vector<Inotify::Event> stale;
            m_inotify.read(stale);
            m_watch =
                m_inotify.addWatch(QFile::encodeName(config), IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO |
                                                                  IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        }
        m_answers =
            parse(readFile(config + QLatin1Char('/') + QFile::decodeName(fileName)), QDir::homePath());
        ++m_reads;
        // Without a watch (no config folder yet) nothing would tell of a new
        // file: the answers are read again the next time.
        m_filled = m_watch >= 0;
    }

    std::mutex m_lock;
    Inotify m_inotify;
    int m_watch = -1;
    bool m_filled = false;
    QByteArray m_key;
    std::array<QString, folders.size()> m_answers;
    int m_reads = 0;
};

Cache& cache() {
    static Cache shared;
    return shared;
}

} // namespace

QString writableLocation(QStandardPaths::StandardLocation location) {
    // Qt's test mode names other folders and never reads the file.
    if (!QStandardPaths::isTestModeEnabled())
        if (std::optional<QString> kept = cache().answer(location)) return *kept;
    return QStandardPaths::writableLocation(location);
}

void readAhead() {
    if (!QStandardPaths::isTestModeEnabled()) cache().readAhead();
}

int readsForTesting() {
    return cache().reads();
}

} // namespace kestrove::UserFolders
