/*
 * Turns file items into the short texts and label-value rows shown about them. One item goes
 * through badge and facts, a selection through summary and leadingCategory, which share one sorted
 * count by category and so agree on which comes first. Only dimensions opens a file; facts takes
 * its result as an argument and can be called without that read. Values that are not known are
 * passed as empty optionals, and their rows are left out instead of showing zero.
 */
#include "Preview/ItemFacts.h"

#include "FileCore/CloudStatus.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/SupportPaths.h"

#include <QFile>
#include <QHash>
#include <QImageIOHandler>
#include <QImageReader>
#include <QLocale>
#include <QObject>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::ItemFacts {

namespace {

QString categoryWord(Theme::Category category) {
    switch (category) {
    case Theme::Category::folder:
        return QObject::tr("Folder");
    case Theme::Category::image:
        return QObject::tr("Image");
    case Theme::Category::video:
        return QObject::tr("Video");
    case Theme::Category::audio:
        return QObject::tr("Audio");
    case Theme::Category::document:
        return QObject::tr("Document");
    case Theme::Category::code:
        return QObject::tr("Code");
    case Theme::Category::archive:
        return QObject::tr("Archive");
    case Theme::Category::app:
        return QObject::tr("App");
    case Theme::Category::other:
        break;
    }
    return QObject::tr("File");
}

// The words for counted rows. Audio and Code read the same as in the singular, while the other
// category is "Other" here and "File" there.
QString categoryPlural(Theme::Category category) {
    switch (category) {
    case Theme::Category::folder:
        return QObject::tr("Folders");
    case Theme::Category::image:
        return QObject::tr("Images");
    case Theme::Category::video:
        return QObject::tr("Videos");
    case Theme::Category::audio:
        return QObject::tr("Audio");
    case Theme::Category::document:
        return QObject::tr("Documents");
    case Theme::Category::code:
        return QObject::tr("Code");
    case Theme::Category::archive:
        return QObject::tr("Archives");
    case Theme::Category::app:
        return QObject::tr("Apps");
    case Theme::Category::other:
        break;
    }
    return QObject::tr("Other");
}

// Empty when the folder is not local or no measurement is at hand, which callers can tell apart
// from a measured size of zero.
std::optional<int64_t> measuredSize(const FileItem& item) {
    if (!item.parent.isLocalFile()) return std::nullopt;
    if (const auto result = FolderSizes::shared().sizeOf(item.url())) return result->bytes;
    return std::nullopt;
}

// Drawn as a fact: the folders' names show their control and direction
// characters as marks.
QString wherePath(const FileItem& item) {
    // A server item lies in a folder of its server, named by its path there.
    if (const std::optional<RemoteLocation> folder = RemoteLocation::fromUrl(item.parent))
        return DisplayName::visible(folder->path());
    // Other places that are not local keep their display path; the "~" form is for local folders
    // alone.
    if (!item.parent.isLocalFile()) return DisplayName::visible(FileUrl::displayPath(item.parent));
    QString path = FileUrl::displayPath(item.parent);
    // Trailing slashes go so that the comparison with the home folder works; the root "/" keeps
    // its only one.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString home = FileUrl::displayPath(FileUrl::fromPath(SupportPaths::home()));
    // The slash in the test stops a mere common beginning from matching: with home /home/ab,
    // /home/ab/Docs becomes ~/Docs, but /home/abc stays whole.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        path = QLatin1Char('~') + path.mid(home.size());
    return DisplayName::visible(path);
}

QList<std::pair<Theme::Category, int>> countsOf(const QList<FileItem>& items) {
    QHash<Theme::Category, int> counts;
    for (const FileItem& item : items)
        ++counts[Theme::category(item)];
    QList<std::pair<Theme::Category, int>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.key(), it.value()});
    // Largest count first. Equal counts follow the order of the category enum, because a hash
    // gives its keys in no fixed order and the rows could otherwise change places between calls.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return sorted;
}

} // namespace

// An extension of jpeg gives "JPEG"; sqlite, with 6 characters, is too long and falls back to the
// category's word, as does a file without an extension.
QString badge(const FileItem& item) {
    const QString extension = FileItem::extensionOf(item.name);
    if (item.kind != FileItem::Kind::folder && extension.size() >= 1 && extension.size() <= 5)
        return extension.toUpper();
    return categoryWord(Theme::category(item)).toUpper();
}

QString dimensionsText(int64_t width, int64_t height, bool rotated) {
    // A stored 4032 by 3024 that is turned for display reads "3024 × 4032".
    if (rotated) std::swap(width, height);
    return QString::number(width) + QStringLiteral(" \u00D7 ") + QString::number(height);
}

std::optional<QString> dimensions(const FileItem& item) {
    // These tests use the item's own data and come before the file is opened, so a cloud-only or
    // remote item is not read.
    if (item.kind != FileItem::Kind::file || Theme::category(item) != Theme::Category::image ||
        CloudStatus::isDataless(item.flags) || !item.parent.isLocalFile())
        return std::nullopt;
    const QByteArray path = FileUrl::path(item.url());
    RegularFile picture = RegularFile::open(path);
    if (!picture.isOpen()) return std::nullopt;
    QFile file;
    // The file closes the descriptor from here on.
    if (!file.open(picture.fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return std::nullopt;
    // From here `file` closes the descriptor, so `picture` must give it up or it would be closed
    // twice. When the open above fails, it stays with `picture`.
    picture.release();
    // Only the header is read: the size and the orientation.
    QImageReader reader(&file);
    // Size and orientation are taken as stored, and the turn is applied by hand below.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // The reader gives an invalid size when it cannot tell one, for example for a format it does
    // not support.
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
    // The flag is a bit shared by the turns of 90 and 270 degrees and their mirrored forms, the
    // four that swap width and height. A turn of 180 degrees lacks it.
    const bool rotated = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    return dimensionsText(size.width(), size.height(), rotated);
}

QString itemCount(int64_t count) {
    return LN("%n item", "%n items", count);
}

// The order of the appends is the order of the rows.
QList<Fact> facts(const FileItem& item, const std::optional<QString>& dimensions,
                  std::optional<int64_t> peekCount) {
    QList<Fact> facts;
    facts.append({QObject::tr("Kind"), Format::kindText(item)});
    if (item.kind == FileItem::Kind::folder) {
        // A given peek count wins even when it is 0, since the test is whether a value exists.
        // With neither count the "Contains" row is left out.
        const std::optional<int64_t> count =
            peekCount ? peekCount
                      : (item.entryCount ? std::optional<int64_t>(*item.entryCount) : std::nullopt);
        if (count) facts.append({QObject::tr("Contains"), itemCount(*count)});
        // A folder that has not been measured gets no size row.
        if (const auto size = measuredSize(item))
            facts.append({QObject::tr("Size"), Format::byteCount(*size)});
    } else {
        facts.append({QObject::tr("Size"), Format::byteCount(item.size)});
    }
    if (dimensions) facts.append({QObject::tr("Dimensions"), *dimensions});
    facts.append({QObject::tr("Modified"), Theme::shortDate(item.modified)});
    facts.append({QObject::tr("Created"), Theme::shortDate(item.created)});
    facts.append({QObject::tr("Where"), wherePath(item)});
    return facts;
}

QList<Fact> summary(const QList<FileItem>& items) {
    int64_t total = 0;
    // The total covers all the items, including those whose category misses the five rows below.
    // Folders without a measurement add 0, so the sum may be lower than what they really hold.
    for (const FileItem& item : items)
        total += item.kind == FileItem::Kind::folder ? measuredSize(item).value_or(0) : item.size;
    const QList<std::pair<Theme::Category, int>> sorted = countsOf(items);
    QList<Fact> facts;
    // Fewer than five categories give fewer rows; no items give just a size of zero.
    for (qsizetype i = 0; i < sorted.size() && i < 5; ++i)
        facts.append({categoryPlural(sorted[i].first), QLocale().toString(sorted[i].second)});
    facts.append({QObject::tr("Size"), Format::byteCount(total)});
    return facts;
}

// An empty selection has no first entry, so the list is checked before first() is called.
Theme::Category leadingCategory(const QList<FileItem>& items) {
    const auto sorted = countsOf(items);
    return sorted.isEmpty() ? Theme::Category::other : sorted.first().first;
}

} // namespace kestrove::ItemFacts
