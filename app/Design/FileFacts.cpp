/*
 * Gathers the extra facts of one file and turns them into titled lines of text. read() goes from
 * the file's status to an open descriptor and then to the source that suits the detected type,
 * filling a Raw inside its Result; facts() formats such a Raw. Pictures and PDFs are read through
 * the checked descriptor, while sounds and films go by path to a child process whose JSON
 * parseProbe() reads. The Identity in the result lets matches() tell whether the facts belong to a
 * listed item. The ffprobe override is shared between calls and guarded by a mutex.
 */
#include "Design/FileFacts.h"

#include "platform/ChildProcess.h"
#include "platform/AtomicFile.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/RegularFile.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QMutex>
#include <QStandardPaths>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::FileFacts {

namespace {

QMutex probeLock;
// Hands out a reference to shared state, so callers hold probeLock for as long as they use it.
QByteArray& probeOverride() {
    static QByteArray program;
    return program;
}

Identity identityOf(const struct ::stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
            Date::fromUnix(int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec))};
}

// The cut at 4096 is in bytes and comes before decoding. A value of nothing but spaces comes back
// as an empty string rather than none, which is why readOrigin() tests for both.
std::optional<QString> attributeText(int fd, const char* name) {
    const std::optional<QByteArray> value = ExtendedAttributes::get(fd, name);
    if (!value || value->isEmpty()) return std::nullopt;
    return QString::fromUtf8(value->left(4096)).trimmed();
}

void readOrigin(int fd, Raw& raw) {
    // The order matters: from() takes the first entry beginning with "http", so the origin wins
    // over the referrer when both do.
    for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"})
        if (const auto text = attributeText(fd, name); text && !text->isEmpty()) raw.whereFroms.append(*text);
}

} // namespace

bool matches(const Identity& identity, const FileItem& item) {
    // An id of 0 in the record skips the inode test; size is compared for plain files alone.
    if (item.id != 0 && identity.inode != item.id) return false;
    if (item.kind == FileItem::Kind::file && identity.size != item.size) return false;
    // Listings keep nanoseconds; a record made elsewhere may have rounded them.
    return std::abs(identity.modified.secondsSince(item.modified)) < 0.001;
}

QString duration(double seconds) {
    // Rounding comes before the split so that a carry reaches the larger units: 59.5 becomes 60
    // and shows "1:00", and 3599.6 becomes 3600 and shows "1:00:00". The value must be finite,
    // which facts() checks before calling.
    const long long total = std::llround(seconds);
    const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    if (total < 3600) return QString::asprintf("%d:%02d", int(total / 60), int(s));
    return QString::asprintf("%d:%02d:%02d", int(h), int(m), int(s));
}

QString camera(const QString& make, const QString& model) {
    if (model.startsWith(make)) return model;
    return make + QLatin1Char(' ') + model;
}

QString from(const QStringList& entries) {
    if (entries.isEmpty()) return {};
    QString chosen = entries.first();
    for (const QString& entry : entries) {
        if (entry.startsWith(QLatin1String("http"))) {
            chosen = entry;
            break;
        }
    }
    // Strict parsing makes malformed text an invalid URL, so it is shown as it stands instead of
    // being repaired into some host.
    const QUrl url(chosen, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host();
    return chosen;
}

QString locationText(const Location& location) {
    const auto part = [](double value, char positive, char negative) {
        // The letter carries the sign, so the number is printed without it: latitude -33.8568
        // gives "33.85680° S". Zero counts as north or east.
        return QString::number(std::abs(value), 'f', 5) + QStringLiteral("° ") +
               QLatin1Char(value < 0 ? negative : positive);
    };
    return part(location.latitude, 'N', 'S') + QStringLiteral(", ") + part(location.longitude, 'E', 'W');
}

QUrl mapLink(const Location& location) {
    // Fixed notation from QString::number keeps a decimal point in every locale and never an
    // exponent; a decimal comma would clash with the one between the two numbers.
    return QUrl(QStringLiteral("geo:") + QString::number(location.latitude, 'f', 6) + QLatin1Char(',') +
                QString::number(location.longitude, 'f', 6));
}

std::optional<Location> location(const QUrl& url) {
    const RegularFile picture = RegularFile::open(FileUrl::path(url));
    if (!picture.isOpen()) return std::nullopt;
    // A scratch record: the size, camera and author that readPicture() also finds are dropped.
    Raw raw;
    readPicture(picture.fd(), picture.size(), raw);
    return raw.location;
}

// The order of these tests is the order of the list.
QList<Fact> facts(const Raw& raw) {
    QList<Fact> list;
    if (raw.pixelWidth && raw.pixelHeight)
        list.append({QStringLiteral("Dimensions"), QString::number(*raw.pixelWidth) + QStringLiteral(" × ") +
                                                       QString::number(*raw.pixelHeight)});
    if (raw.durationSeconds && *raw.durationSeconds > 0 && std::isfinite(*raw.durationSeconds))
        list.append({QStringLiteral("Duration"), duration(*raw.durationSeconds)});
    if (raw.pages) list.append({QStringLiteral("Pages"), QString::number(*raw.pages)});
    if (raw.cameraMake)
        list.append({QStringLiteral("Camera"), camera(*raw.cameraMake, raw.cameraModel.value_or(QString()))});
    if (!raw.codecs.isEmpty()) list.append({QStringLiteral("Codecs"), raw.codecs.join(QStringLiteral(", "))});
    if (!raw.authors.isEmpty())
        list.append({QStringLiteral("Author"), raw.authors.join(QStringLiteral(", "))});
    if (!raw.whereFroms.isEmpty()) list.append({QStringLiteral("From"), from(raw.whereFroms)});
    if (raw.version) list.append({QStringLiteral("Version"), *raw.version});
    return list;
}

QByteArray probeProgram() {
    {
        // The lock covers just the override, which is copied out before it is released; the disk
        // checks below run without it.
        QMutexLocker lock(&probeLock);
        if (!probeOverride().isEmpty()) return probeOverride();
    }
    for (const char* candidate : {"/usr/bin/ffprobe", "/usr/local/bin/ffprobe"})
        if (FileAccess::canRun(candidate)) return candidate;
    return {};
}

// An empty `program` brings back the search of the fixed paths.
void setProbeProgramForTesting(const QByteArray& program) {
    QMutexLocker lock(&probeLock);
    probeOverride() = program;
}

void parseProbe(const QByteArray& json, Raw& raw) {
    // Malformed JSON yields an empty object, so every lookup below finds nothing and `raw` stays
    // as it was.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonObject format = root.value(QLatin1String("format")).toObject();
    bool ok = false;
    // The duration is read as a string; a missing one becomes empty text, which fails to convert
    // and leaves `ok` false.
    const double seconds = format.value(QLatin1String("duration")).toString().toDouble(&ok);
    if (ok && seconds > 0) raw.durationSeconds = seconds;
    const QJsonObject tags = format.value(QLatin1String("tags")).toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        const QString key = it.key().toLower();
        // Keys are compared in lower case, and the first tag with a value wins because later ones
        // find `authors` filled.
        if ((key == QLatin1String("artist") || key == QLatin1String("author")) && raw.authors.isEmpty()) {
            const QString value = it.value().toString().trimmed();
            if (!value.isEmpty()) raw.authors.append(value);
        }
    }
    for (const QJsonValue& value : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString codec = stream.value(QLatin1String("codec_name")).toString();
        const QString type = stream.value(QLatin1String("codec_type")).toString();
        if (type != QLatin1String("video") && type != QLatin1String("audio")) continue;
        // Two sound tracks with the same codec list it once.
        if (!codec.isEmpty() && !raw.codecs.contains(codec)) raw.codecs.append(codec);
        // Cover art in a sound file appears as a video stream. Its codec is listed like the
        // others, but its size must not pass for the dimensions of a film.
        const bool picture = stream.value(QLatin1String("disposition"))
                                 .toObject()
                                 .value(QLatin1String("attached_pic"))
                                 .toInt() == 1;
        if (type == QLatin1String("video") && !picture && !raw.pixelWidth) {
            const int w = stream.value(QLatin1String("width")).toInt(),
                      h = stream.value(QLatin1String("height")).toInt();
            // Width and height are set together or not at all; a stream without a usable size
            // leaves the next one its chance.
            if (w > 0 && h > 0) {
                raw.pixelWidth = w;
                raw.pixelHeight = h;
            }
        }
    }
}

bool readMedia(const QByteArray& path, Raw& raw, const std::function<bool()>& cancelled, int timeLimitMs) {
    const QByteArray program = probeProgram();
    if (program.isEmpty()) return false;
    // The "file:" prefix keeps a name from being read as another protocol,
    // and only local files may be opened, so a playlist can't reach the network.
    const QList<QByteArray> arguments = {
        "-v",   "error",        "-protocol_whitelist", "file", "-print_format",
        "json", "-show_format", "-show_streams",       "-i",   "file:" + path};
    ChildProcess child;
    child.setReadsForDisplay(true);
    if (!child.start(program, arguments, {"LC_ALL=C", "PATH=/usr/bin:/bin"})) return false;
    QElapsedTimer timer;
    timer.start();
    bool stopped = false;
    const ChildProcess::Result result = child.communicate(
        {},
        [&] {
            // `stopped` makes sure the child is told to terminate once, however often this is
            // called afterwards.
            if (!stopped && (timer.elapsed() > timeLimitMs || (cancelled && cancelled()))) {
                stopped = true;
                child.terminate();
            }
        },
        100, 64 * 1024);
    // A stopped run counts as failed whatever its exit status, so `raw` is untouched whenever this
    // returns false.
    if (stopped || result.exitStatus != 0) return false;
    parseProbe(result.output.left(4 * 1024 * 1024), raw);
    return true;
}

// Every way out sets `complete`, also after a failure or a cancellation, so a caller that cancels
// must remember that itself.
Result read(const QUrl& url, const std::function<void(const Result&)>& partial,
            const std::function<bool()>& cancelled) {
    Result result;
    const QByteArray path = FileUrl::path(url);
    struct ::stat st {};
    if (FileCalls::statAt(AT_FDCWD, path.constData(), &st) != 0) {
        result.complete = true;
        return result;
    }
    // Taken before the contents are read, since reading can move the access time on.
    result.accessed = Date::fromUnix(int64_t(st.st_atim.tv_sec), int64_t(st.st_atim.tv_nsec));
    if (S_ISLNK(st.st_mode)) {
        result.identity = identityOf(st);
        if (const std::optional<QByteArray> target = PathCalls::linkTarget(path)) result.linkTarget = *target;
        result.complete = true;
        return result;
    }
    // Pipes, sockets and devices are never opened; they get an identity and access date but no
    // facts.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        result.identity = identityOf(st);
        result.complete = true;
        return result;
    }
    // Opened without following a link and without waiting on a device; all
    // further reads go through this descriptor, checked to be what lstat saw.
    const FileCalls::Descriptor file(PathCalls::openItem(path));
    const int fd = file.get();
    if (fd < 0) {
        result.identity = identityOf(st);
        result.complete = true;
        return result;
    }
    struct ::stat opened {};
    // Another inode or device means the path was replaced between the two calls. The identity
    // stays empty, so nothing ties this result to either file.
    if (PathCalls::statusOf(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        result.complete = true;
        return result;
    }
    result.identity = identityOf(opened);
    readOrigin(fd, result.raw);
    // Folders have no facts beyond where they came from.
    if (S_ISDIR(opened.st_mode) || (cancelled && cancelled())) {
        result.complete = true;
        return result;
    }
    if (partial) partial(result);

    const QByteArray head = AtomicFile::readHead(fd, 4096);
    static const QMimeDatabase db;
    const QString name = FileUrl::lastComponent(url);
    const QString type = db.mimeTypeForFileNameAndData(name, head).name();
    const QMimeType mime = db.mimeTypeForName(type);
    if (type.startsWith(QLatin1String("image/"))) {
        readPicture(fd, int64_t(opened.st_size), result.raw);
    } else if (type == QLatin1String("application/pdf") || mime.inherits(QStringLiteral("application/pdf"))) {
        if (head.startsWith("%PDF-")) {
            // For a head of "%PDF-1.7" followed by CR LF, the eight bytes after the dash start
            // with "1.7"; cutting at the line feed and then at the carriage return leaves "1.7".
            // More than four characters is not taken as a version.
            const QByteArray version = head.mid(5, 8).split('\n').first().split('\r').first().trimmed();
            if (!version.isEmpty() && version.size() <= 4) result.raw.version = QString::fromLatin1(version);
        }
        readPdf(fd, result.raw);
    } else if (type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/"))) {
        // Filled apart from the result, so that an answer about the wrong file can be dropped
        // whole.
        Raw media;
        if (readMedia(path, media, cancelled)) {
            // ffprobe opened the path itself: keep its answer only when the
            // path still names the file we checked.
            struct ::stat now {};
            // Inode and device catch a replaced file, the modification time one rewritten in
            // place.
            if (FileCalls::statAt(AT_FDCWD, path.constData(), &now) == 0 && now.st_ino == opened.st_ino &&
                now.st_dev == opened.st_dev && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
                now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec) {
                // The assignment below overwrites the whole record, so the origins read earlier
                // are carried over first.
                media.whereFroms = result.raw.whereFroms;
                result.raw = media;
            }
        }
    }
    result.complete = true;
    return result;
}

} // namespace kestrove::FileFacts
