/*
 * Finds the date a photo was taken, from its Exif tags or its file name, and writes dates back to
 * the file's times or into the picture itself. The folder listing combines both sources into rows
 * sorted by the best date found. Exif stamps are read and written as local time, so a date written
 * here reads back as the same moment to the second. Readers answer with nothing when no date is
 * found, the file time setters return an error number, and rewriting a picture throws.
 */
#include "Tools/EditInfo/PhotoDates.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/Documents/HeifMetadata.h"
#include "FileOps/Documents/PictureTags.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "Tools/EditInfo/EditInfoMetadata.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/ItemTimes.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove::PhotoDates {

namespace {

// A folder's entries; one that cannot be read counts as empty.
QList<FileItem> entries(const QUrl& folder) {
    // An unreadable subfolder must not end the whole walk in rows().
    try {
        return DirectoryLister::list(folder);
    } catch (const std::exception&) {
        return {};
    }
}

// Refuses values that are no real date or time, such as February 30 or hour 24, where dateInName()
// lets them carry over. An all-zero stamp is dropped here too, so dateTaken() goes on to its next
// tag.
std::optional<Date> localDate(int y, int mo, int d, int h, int mi, int s) {
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const QDateTime moment(date, time, Qt::LocalTime);
    if (!moment.isValid()) return std::nullopt;
    return Date::fromDateTime(moment);
}

std::optional<Date> exifStamp(const std::string& text) {
    // Tied to the start of the text but not to its end, so anything after the seconds is ignored.
    // "2023:05:14 15:30:12" gives the six numbers in order.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{4}):(\\d{2}):(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch m = pattern.match(QString::fromStdString(text));
    if (!m.hasMatch()) return std::nullopt;
    return localDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                     m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
}

} // namespace

bool Row::mismatched() const {
    const std::optional<Date> date = best();
    // A photo without any date never counts as mismatched, and a difference of exactly 86400
    // seconds is still accepted.
    return date && std::abs(date->secondsSince(modified)) > tolerance;
}

bool isPicture(const QString& name) {
    static const QMimeDatabase database;
    // Goes by the extension alone, so no file is opened for this test.
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.name().startsWith(QStringLiteral("image/"))) return false;
    return !type.inherits(QStringLiteral("image/svg+xml")) && type.name() != u"image/vnd.microsoft.icon" &&
           type.name() != u"image/x-icon";
}

QList<Row> rows(const QUrl& folder, bool recursive) {
    QList<Row> result;
    // A list of folders still to visit takes the place of recursion. The last one added is visited
    // first, which doesn't show in the result because the rows are sorted at the end.
    QList<QUrl> folders{folder};
    while (!folders.isEmpty()) {
        for (const FileItem& item : entries(folders.takeLast())) {
            // Comes before the folder test, so hidden folders are not entered either.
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
    // Photos without a date are placed by their creation date. The stable sort leaves rows with
    // equal dates in the order they were found.
    std::stable_sort(result.begin(), result.end(), [](const Row& a, const Row& b) {
        return a.best().value_or(a.created) < b.best().value_or(b.created);
    });
    return result;
}

std::optional<Date> dateTaken(const QUrl& url) {
    const QByteArray path = FileUrl::path(url);
    const std::optional<FileStatus> st = FileStatus::read(path, true);
    if (!st || !st->isRegular() || st->size <= 0) return std::nullopt;
    // HEIC and HEIF pictures are read too.
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openFile(path);
    if (!image) return std::nullopt;
    // In order of preference. A tag that is absent or holds no valid stamp doesn't end the search;
    // the next one is tried.
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
        const std::optional<PictureTags::ExifValue> value = image->exif(key);
        if (!value) continue;
        if (const std::optional<Date> date = exifStamp(value->text.toStdString())) return date;
    }
    return std::nullopt;
}

std::optional<Date> dateInName(const QString& name) {
    // Screenshot names ("2024-03-05 at 9.07.12"), camera names
    // ("20240305_090712", "20240305-090712"), then a bare date; only the
    // first match of each is looked at.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2}) at (\\d{1,2})\\.(\\d{2})\\.(\\d{2})")),
        QRegularExpression(QStringLiteral("(\\d{4})(\\d{2})(\\d{2})[_-](\\d{2})(\\d{2})(\\d{2})")),
        QRegularExpression(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})")),
    };
    // "IMG_20230514_153012.jpg" fails the first pattern and gives 2023, 5, 14, 15, 30, 12 with the
    // second. "2023-05-14.jpg" reaches the third, which gives three numbers and so midnight.
    for (const QRegularExpression& pattern : patterns) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch()) continue;
        QList<int> numbers;
        for (int group = 1; group <= m.lastCapturedIndex(); ++group)
            if (!m.captured(group).isEmpty()) numbers << m.captured(group).toInt();
        if (numbers.size() < 3) continue;
        const int year = numbers[0], month = numbers[1], day = numbers[2];
        // Digits that can't be a date, such as a month of 13, send the search on to the next
        // pattern.
        if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) continue;
        // Days past the end of the month and times past the end of the day
        // carry over, as a calendar adding them up would.
        const QDate first(year, month, 1);
        // Counts on from the first of the month: 2023-02-30 is February 1 plus 29 days, so March
        // 2. An hour of 25 likewise becomes 01:00 on the following day.
        QDateTime moment(first.addDays(day - 1), QTime(0, 0), Qt::LocalTime);
        if (numbers.size() >= 6)
            moment = moment.addSecs(qint64(numbers[3]) * 3600 + qint64(numbers[4]) * 60 + numbers[5]);
        if (moment.isValid()) return Date::fromDateTime(moment);
    }
    return std::nullopt;
}

int setFileDates(const QUrl& url, Date date) {
    const double seconds = date.unixSeconds();
    // Infinity or not-a-number must be stopped here, since converting it to time_t is undefined.
    if (!std::isfinite(seconds)) return EINVAL;
    struct timespec times[2];
    // Rounding down keeps the nanoseconds from going negative before 1970: -1.25 becomes -2
    // seconds and 750000000 nanoseconds.
    times[0].tv_sec = time_t(std::floor(seconds));
    times[0].tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
    times[1] = times[0];
    return ItemTimes::set(FileUrl::path(url), {times[0], times[1]});
}

FileTimes fileTimes(const QUrl& url) {
    FileTimes times{url, {}, {}};
    if (const std::optional<ItemTimes::Times> found = ItemTimes::read(FileUrl::path(url))) {
        times.accessed = found->accessed;
        times.modified = found->modified;
    }
    return times;
}

int restoreFileTimes(const FileTimes& times) {
    // With nothing remembered there is nothing to put back, and this counts as success.
    if (!times.modified || !times.accessed) return 0;
    return ItemTimes::set(FileUrl::path(times.url), {*times.accessed, *times.modified});
}

void setDateTaken(const QUrl& url, Date date, OperationRecord& record, const TrashCan& trash) {
    auto refuse = [&](const char* tail) { return OperationError::refused(MetadataEditor::refusal(url, QString::fromUtf8(tail))); };
    const QString stamp = date.toDateTime().toLocalTime().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // Turns the old bytes into the new ones purely in memory; replaceContents gets it as a
    // callback and deals with the file. A refusal leaves it as an exception, so no half-made
    // picture is ever returned.
    const auto change = [&](const QByteArray& original) -> QByteArray {
        // A HEIF picture is read in the plain form Exiv2 finds its items in.
        const std::optional<QByteArray> plain = MetadataEditor::plainHeif(original);
        if (!plain) throw refuse("”: its date couldn't be changed without re-encoding it, so it was left as it was.");
        // From here on the plain form is used throughout, so the new file is built from it and not
        // from the original bytes.
        const QByteArray& data = *plain;
        std::unique_ptr<PictureTags::Picture> image = PictureTags::openMemory(data);
        if (!image) {
            // Tells a missing picture library, which stops every picture, from a file that isn't a
            // usable picture.
            if (!PictureTags::reader()) throw OperationError::refused(PictureTags::missingReason());
            throw refuse("” isn't a picture Kestrove can change.");
        }
        if (MetadataEditor::losesHeifExif(data, *image))
            throw refuse("”: its date couldn't be changed without re-encoding it, so it was left as it was.");
        // All three tags must take the stamp, so that dateTaken() finds the new date whichever it
        // reads first. After one failure the rest are skipped, written stays empty and the change
        // is refused below.
        bool changed = true;
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"})
            changed = changed && image->setExifText(key, stamp);
        // exiv2 reads HEIC and HEIF but cannot write them: their Exif item is written anew beside the picture.
        std::optional<QByteArray> written;
        if (changed && HeifMetadata::isHeif(data)) {
            QString why;
            written = HeifMetadata::withMetadata(data, image->exifBlock(), std::nullopt, &why);
            if (!written) qWarning("A HEIF picture's date couldn't be written: %s", qPrintable(why));
        } else if (changed) {
            written = image->written();
        }
        if (!written)
            throw refuse("”: its date couldn't be changed without re-encoding it, so it was left as it was.");
        return *written;
    };
    MetadataEditor::replaceContents(url, change, record, trash, date,
                                    QStringLiteral("” isn't a picture Kestrove can change."));
}

} // namespace kestrove::PhotoDates
