/*
 * Moves screenshots into month folders under a destination and gives them names made of their date
 * and, if found, a title. `file` drives the work: for an item it picks the month folder, builds
 * the name with `filedName`, renames or copies the file there and sets an expiry date if one is
 * wanted. What happened goes into one record, and a failed item doesn't stop the ones after it.
 * The other functions supply its inputs: the source and destination folders, the number of days to
 * keep, which files qualify, and a title picked from lines of text.
 */
#include "FileOps/Housekeeping/ScreenshotFiling.h"

#include "FileCore/Library/FileNotes.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Rules/MoveAcross.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace kestrove::ScreenshotTidy {

namespace {

// Counts characters as a reader sees them: an "e" followed by a combining accent is one. The
// finder starts at 0 and reports the boundaries after it, so empty text gives 0.
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Goes by code points, so a letter stored as a surrogate pair counts once instead of being missed
// as two halves.
qsizetype letterCount(const QString& text) {
    qsizetype count = 0;
    for (const char32_t c : text.toUcs4())
        if (QChar::isLetter(c)) ++count;
    return count;
}

// Does not follow a final link, so a link with a missing target still occupies its name.
bool exists(const QByteArray& path) {
    struct stat st{};
    return ::lstat(path.constData(), &st) == 0;
}

QUrl standardFolder(QStandardPaths::StandardLocation location) {
    const QString path = UserFolders::writableLocation(location);
    if (path.isEmpty()) return {};
    return FileUrl::fromPath(FileName::encode(path), true);
}

} // namespace

int64_t keepDays(const UserDefaults& defaults) {
    const QJsonValue value = defaults.value(keepDaysSetting);
    if (!value.isDouble()) return 30;
    const double days = value.toDouble();
    // Fractions and huge numbers fall back to 30, so 7.5 gives 30. Up to 1e15 a double holds whole
    // numbers exactly, which keeps the conversion below exact. Zero and negative numbers pass, and
    // `file` sets no date for them.
    if (std::trunc(days) != days || std::abs(days) > 1e15) return 30;
    return int64_t(days);
}

const QList<KeepChoice>& keepChoices() {
    static const QList<KeepChoice> choices{{QStringLiteral("7 Days"), 7},
                                           {QStringLiteral("30 Days"), 30},
                                           {QStringLiteral("90 Days"), 90},
                                           {QStringLiteral("Forever"), 0}};
    return choices;
}

QString format(Date date, const QString& pattern) {
    // The C locale keeps digits and names the same whatever the user's language, so folder and
    // file names don't vary with it. The time is local, so a shot taken around midnight goes by
    // the user's calendar.
    return QLocale::c().toString(date.toDateTime().toLocalTime(), pattern);
}

std::optional<QString> title(const QString& text) {
    static const QString notAllowed = QStringLiteral("/:\\?%*|\"<>");
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype length = graphemeCount(line);
        // Leaves lines of 4 to 40 characters.
        if (length <= 3 || length >= 41) continue;
        const qsizetype letters = letterCount(line);
        // Needs at least 3 letters, and letters must be more than 60% of the line. "Invoice 2024"
        // has 7 in 12 characters (58%) and is passed over; "Invoices 24" has 8 in 11 (73%) and is
        // taken.
        if (letters <= 2 || double(letters) / double(length) <= 0.6) continue;
        QString spaced = line;
        for (QChar& c : spaced)
            if (notAllowed.contains(c)) c = QLatin1Char(' ');
        // Characters not allowed in the name became spaces above, so "Plan: A/B test" yields the
        // words Plan, A, B and test. At most the first six are kept.
        const QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 6);
        if (words.isEmpty()) continue;
        return words.join(QLatin1Char(' '));
    }
    return std::nullopt;
}

bool isScreenshotName(const QString& name) {
    return FileNotes::isScreenshot({}, name);
}

bool qualifies(const FileItem& item) {
    static const QStringList extensions{QStringLiteral("png"),  QStringLiteral("jpg"),
                                        QStringLiteral("jpeg"), QStringLiteral("heic"),
                                        QStringLiteral("tiff"), QStringLiteral("mov")};
    return item.kind == FileItem::Kind::file && extensions.contains(item.pathExtension()) &&
           isScreenshotName(item.name);
}

QString filedName(Date date, const std::optional<QString>& title, const QString& extension) {
    // Gives names such as "Screenshot 2024-03-05 14.07 Invoice.png". The time stops at the minute,
    // so two shots can get the same name; `file` settles that.
    QString name = QStringLiteral("Screenshot ") + format(date, QStringLiteral("yyyy-MM-dd HH.mm"));
    if (title) name += QLatin1Char(' ') + *title;
    if (!extension.isEmpty()) name += QLatin1Char('.') + extension;
    return name;
}

QUrl defaultSource() {
    const QUrl pictures = standardFolder(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) {
        const QUrl screenshots = FileUrl::appending(pictures, QStringLiteral("Screenshots"), true);
        struct stat st{};
        // Follows links, so a "Screenshots" that links to a folder is accepted. Otherwise the
        // desktop is used, and the home folder when there is no desktop location.
        if (::stat(FileUrl::path(screenshots).constData(), &st) == 0 && S_ISDIR(st.st_mode)) return screenshots;
    }
    const QUrl desktop = standardFolder(QStandardPaths::DesktopLocation);
    return desktop.isEmpty() ? FileUrl::fromPath(SupportPaths::home(), true) : desktop;
}

QUrl defaultDestination() {
    QUrl pictures = standardFolder(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = FileUrl::appending(FileUrl::fromPath(SupportPaths::home(), true),
                                                          QStringLiteral("Pictures"), true);
    // Not checked for existence, unlike in `defaultSource`: `file` makes the folders it needs.
    return FileUrl::appending(pictures, QStringLiteral("Screenshots"), true);
}

Filing file(const QList<QUrl>& items, const QUrl& destination, int64_t keepDays, Date now,
            const TitleReader& titleOf, const FilingWatch& watch) {
    Filing result;
    result.record = OperationRecord::make(OperationRecord::Kind::move, now);
    // Calendar days from the moment of filing, keeping the time of day.
    const bool dated = keepDays > 0;
    const Date expiry = dated ? Date::fromDateTime(now.toDateTime().toLocalTime().addDays(keepDays)) : now;
    int64_t done = 0;
    for (const QUrl& url : items) {
        if (watch.stopped && watch.stopped()) {
            // Items filed before the stop stay filed and stay in the record.
            result.record->wasCancelled = true;
            break;
        }
        // Reports the number of items begun before this one: three items give 0, 1 and 2, never 3.
        if (watch.progress) watch.progress(done, items.size(), FileUrl::lastComponent(url));
        ++done;
        const std::optional<FileItem> item = FileItem::make(url);
        // An item that can't be read is placed by the time of filing; if it is gone, the move
        // below fails and is recorded.
        const Date date = item ? item->created : now;
        const QUrl month = FileUrl::appending(destination, format(date, QStringLiteral("yyyy-MM")), true);
        const QByteArray monthPath = FileUrl::path(month);
        if (!exists(monthPath)) {
            // Cleared so that an older error isn't reported as the reason. If the call fails
            // without setting errno, EIO stands in for it.
            errno = 0;
            if (!SupportPaths::makeFolders(monthPath, 0755)) {
                result.record->fail(url, OperationError::messageFor(errno ? errno : EIO));
                continue;
            }
            // Recorded just when this run made the folder; the next item of the same month finds
            // it there and adds no such step.
            result.record->add(OperationRecord::Step::madeFolder(month));
        }
        std::optional<QString> heading;
        if (titleOf) heading = titleOf(url);
        const QString extension = Naming::split(FileUrl::lastComponent(url), false).ext;
        QString name = filedName(date, heading, extension);
        const auto taken = [&month](const QString& candidate) {
            return exists(FileUrl::path(FileUrl::appending(month, candidate)));
        };
        // This looks at the disk but reserves nothing, so the result of the move below is what
        // counts.
        if (taken(name)) name = Naming::keepBoth(name, false, taken);
        QUrl target = FileUrl::appending(month, name);
        if (renameExclusive(FileUrl::path(url), FileUrl::path(target)) == 0) {
            result.record->add(OperationRecord::Step::moved(url, target));
        } else if (errno == EXDEV) {
            // Another disk: copied, checked, then the original removed.
            const MoveAcross::Result moved = MoveAcross::move(url, month, *result.record, name);
            if (moved.outcome == MoveAcross::Result::Outcome::changed) {
                result.record->fail(url, QStringLiteral("It changed while it was being filed."));
                continue;
            }
            if (moved.outcome != MoveAcross::Result::Outcome::moved) {
                result.record->fail(url, OperationError::messageFor(moved.error));
                continue;
            }
            // The move across disks reports where the file ended up, and both the date and the
            // `filed` list must refer to that place.
            target = moved.target;
        } else {
            result.record->fail(url, OperationError::messageFor(errno));
            continue;
        }
        // Set after the move, on the file at its new place. If it fails, the item still counts as
        // filed.
        if (dated) {
            try {
                Expiry::set(expiry, target);
            } catch (const Error&) {
                // Filed without a date; the next check forgets the path.
            }
        }
        // Reached by items that were moved; the failures above skip it with `continue`.
        result.filed.append(target);
    }
    return result;
}

} // namespace kestrove::ScreenshotTidy
