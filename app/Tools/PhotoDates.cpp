/*
 * Gathers the pictures of a folder with the dates their metadata and names give, and writes a
 * chosen date back. rows walks the folders and fills a Row for each picture through dateTaken and
 * dateInName, which both end in localDate and so read stamps in local time. setDateTaken goes the
 * other way: it edits the metadata, then stamps the file through setFileDates.
 */
#include "Tools/PhotoDates.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/TrashCan.h"
#include "Tools/EditInfoMetadata.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove::PhotoDates {

namespace {

// A folder's entries; one that cannot be read counts as empty.
QList<FileItem> entries(const QUrl& folder) {
    try {
        return DirectoryLister::list(folder);
    } catch (const std::exception&) {
        return {};
    }
}

// Impossible parts give none instead of rolling over: 2023-02-30 fails the QDate check, and so
// does an all-zero stamp, whose month is 0.
std::optional<Date> localDate(int y, int mo, int d, int h, int mi, int s) {
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const QDateTime moment(date, time, Qt::LocalTime);
    if (!moment.isValid()) return std::nullopt;
    return Date::fromDateTime(moment);
}

std::optional<Date> exifStamp(const std::string& text) {
    // Only the start is anchored, so whatever follows the seconds is ignored. Exif writes
    // 2023:04:15 14:25:30; a T in place of the space is taken too.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{4}):(\\d{2}):(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch m = pattern.match(QString::fromStdString(text));
    if (!m.hasMatch()) return std::nullopt;
    return localDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                     m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
}

} // namespace

// A row without a best date never counts as mismatched. The distance counts in both directions,
// and one of exactly the tolerance still passes.
bool Row::mismatched() const {
    const std::optional<Date> date = best();
    return date && std::abs(date->secondsSince(modified)) > tolerance;
}

bool isPicture(const QString& name) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.name().startsWith(QStringLiteral("image/"))) return false;
    return !type.inherits(QStringLiteral("image/svg+xml")) && type.name() != u"image/vnd.microsoft.icon" &&
           type.name() != u"image/x-icon";
}

QList<Row> rows(const QUrl& folder, bool recursive) {
    QList<Row> result;
    QList<QUrl> folders{folder};
    // The queue makes the walk breadth first. A hidden folder is skipped with everything below it.
    while (!folders.isEmpty()) {
        for (const FileItem& item : entries(folders.takeFirst())) {
            if (item.isHidden()) continue;
            if (item.kind == FileItem::Kind::folder) {
                if (recursive) folders.append(item.url());
                continue;
            }
            if (item.kind != FileItem::Kind::file || !isPicture(item.name)) continue;
            Row row;
            row.url = item.url();
            row.taken = dateTaken(row.url);
            row.inName = dateInName(item.name);
            row.created = item.created;
            row.modified = item.modified;
            row.bytes = item.size;
            result.append(row);
        }
    }
    // Rows without a best date sort by their creation date; equal dates keep the order they were
    // found in.
    std::stable_sort(result.begin(), result.end(), [](const Row& a, const Row& b) {
        return a.best().value_or(a.created) < b.best().value_or(b.created);
    });
    return result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::optional<Date> dateTaken(const QUrl& url) {
    const QByteArray path = FileUrl::path(url);
    struct stat st;
    // Checked before the open: opening a pipe could block, and an empty file has no metadata to
    // read.
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(std::string(path.constData(), size_t(path.size())));
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // A key that is absent or holds no valid stamp gives way to the next one.
        for (const char* key :
             {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it == exif.end()) continue;
            if (const std::optional<Date> date = exifStamp(it->toString())) return date;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

#pragma GCC diagnostic pop

std::optional<Date> dateInName(const QString& name) {
    // A year from 1900 to 2099, a month and a day, written together or with
    // "-", "_" or "." between; then perhaps a time of hours, minutes and seconds.
    static const QRegularExpression pattern(QStringLiteral(
        "(?<!\\d)((?:19|20)\\d{2})([-_.]?)(0[1-9]|1[0-2])\\2(0[1-9]|[12]\\d|3[01])(?!\\d)"
        "(?:(?:[ _T-]|\\s+at\\s+)([01]\\d|2[0-3])[.:\\-_]?([0-5]\\d)[.:\\-_]?([0-5]\\d)(?!\\d))?"));
    // IMG_20230415_142530.jpg gives 2023, 04, 15 and then 14, 25, 30. The second separator must
    // equal the first, so 2023-04_15 doesn't match. A time without seconds is left out whole:
    // "2023-04-15 14.25.jpg" gives midnight.
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) return std::nullopt;
    const bool hasTime = !m.captured(5).isEmpty();
    return localDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                     hasTime ? m.captured(5).toInt() : 0, hasTime ? m.captured(6).toInt() : 0,
                     hasTime ? m.captured(7).toInt() : 0);
}

bool setFileDates(const QUrl& url, Date date) {
    const double seconds = date.unixSeconds();
    if (!std::isfinite(seconds)) return false;
    struct timespec times[2];
    // Rounding down keeps the nanoseconds from going negative before 1970: -1.5 becomes second -2
    // plus 500000000.
    times[0].tv_sec = time_t(std::floor(seconds));
    times[0].tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
    // Access and modification time get the same moment. A symbolic link is stamped itself, not its
    // target.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, FileUrl::path(url).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void setDateTaken(const QUrl& url, Date date, OperationRecord& record, const TrashCan& trash) {
    MetadataEditor::Fields fields;
    fields.taken =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date.unixSeconds() * 1000)), Qt::LocalTime);
    // The file dates come last, since a change of the file's contents would move its modification
    // time again.
    MetadataEditor::apply(fields, url, record, trash);
    setFileDates(url, date);
}

} // namespace kestrove::PhotoDates
