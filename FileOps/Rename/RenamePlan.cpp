#include "FileOps/Rename/RenamePlan.h"

#include "FileCore/FileItem.h"
#include "FileOps/Naming.h"
#include "FileOps/Reorganize.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/VolumeFacts.h"

#include <QSet>
#include <dirent.h>
#include <mutex>

namespace kestrove {

namespace {

using Source = RenameStep::DateSource;

// A name as compared within a plan: canonically composed, and in full lower
// case where the folder ignores case.
QString nameKey(const QString& name, bool ignoreCase) {
    const QString composed = name.normalized(QString::NormalizationForm_C);
    return ignoreCase ? composed.toLower() : composed;
}

bool sameText(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Steps that work on the letters of a name, which bytes that are not text
// don't have.
bool touchesLetters(const RenameStep& step) {
    switch (step.kind()) {
    case RenameStep::Case::replace:
        return !std::get<RenameStep::Replace>(step.value).find.isEmpty();
    case RenameStep::Case::changeCase:
    case RenameStep::Case::trim:
        return true;
    default:
        return false;
    }
}

std::mutex& pdfReaderLock() {
    static std::mutex lock;
    return lock;
}
RenamePlan::PdfCreationReader& pdfReader() {
    static RenamePlan::PdfCreationReader reader;
    return reader;
}

const QSet<QString>& photoExtensions() {
    static const QSet<QString> extensions = {
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("gif"),
        QStringLiteral("bmp"),  QStringLiteral("webp"), QStringLiteral("dng"),  QStringLiteral("cr2"),
        QStringLiteral("cr3"),  QStringLiteral("nef"),  QStringLiteral("arw"),  QStringLiteral("orf"),
        QStringLiteral("raf"),  QStringLiteral("rw2"),  QStringLiteral("avif"), QStringLiteral("jxl"),
    };
    return extensions;
}

std::optional<Date> takenDate(const QUrl& url) {
    // A picture type by its extension (SVG and icons are no photos).
    if (!photoExtensions().contains(FileItem::extensionOf(FileUrl::lastComponent(url)))) return std::nullopt;
    return Reorganize::captureDate(url);
}

std::optional<Date> pdfDate(const QUrl& url) {
    if (FileItem::extensionOf(FileUrl::lastComponent(url)) != QLatin1String("pdf")) return std::nullopt;
    RenamePlan::PdfCreationReader reader;
    {
        std::lock_guard guard(pdfReaderLock());
        reader = pdfReader();
    }
    return reader ? reader(url) : std::nullopt;
}

} // namespace

bool RenamePlan::Entry::changes() const {
    return !sameText(newName, FileUrl::lastComponent(url));
}

void RenamePlan::setPdfCreationReader(PdfCreationReader reader) {
    std::lock_guard guard(pdfReaderLock());
    pdfReader() = std::move(reader);
}

RenamePlan::FileDates RenamePlan::fileDates(const QUrl& url) {
    const Date now = Date::now();
    const auto status = FileStatus::read(FileUrl::path(url), false);
    if (!status) return {now, now};
    return {status->hasBirth ? status->birth : status->modified, status->modified};
}

std::optional<Date> RenamePlan::fileDate(const QUrl& url, Source source) {
    switch (source) {
    case Source::created:
        return fileDates(url).created;
    case Source::modified:
        return fileDates(url).modified;
    case Source::today:
        return Date::now();
    case Source::taken:
        return takenDate(url);
    case Source::pdfCreated:
        return pdfDate(url);
    case Source::best:
        if (auto taken = takenDate(url)) return taken;
        return pdfDate(url);
    }
    return std::nullopt;
}

RenamePlan::RenamePlan(const QList<QUrl>& urls, const QList<RenameStep>& steps,
                       const QHash<QUrl, QString>& edited, Date now, ExistsTest exists, DateCallback date,
                       CaseTest ignoresCase) {
    if (!ignoresCase) ignoresCase = &VolumeFacts::namesIgnoreCase;
    // Without a test of its own, a plan reads each folder's names once: the
    // kind of each item and whether a new name is taken come from that
    // listing, and only what it leaves open (an entry of unknown type, a
    // link, a name in a folder that ignores case) is asked one by one.
    const bool ownListing = !exists;
    QHash<QByteArray, std::optional<QHash<QByteArray, unsigned char>>> listings;
    const auto listed = [&](const QByteArray& folder) -> const std::optional<QHash<QByteArray, unsigned char>>& {
        auto it = listings.find(folder);
        if (it != listings.end()) return *it;
        std::optional<QHash<QByteArray, unsigned char>> names;
        DirectoryReader reader = DirectoryReader::adopt(FileCalls::openFolder(folder));
        if (reader.isOpen() && !reader.error()) {
            names.emplace();
            DirectoryReader::Entry entry;
            while (reader.next(entry))
                names->insert(QByteArray(entry.name.data(), qsizetype(entry.name.size())), entry.type);
            if (reader.error()) names.reset();
        }
        return *listings.insert(folder, std::move(names));
    };
    // The listed type of the item at `path` (kAbsent: no such name); none
    // when the listing can't tell.
    constexpr unsigned char kAbsent = 0xFF;
    const auto listedType = [&](const QByteArray& path) -> std::optional<unsigned char> {
        if (!ownListing) return std::nullopt;
        const auto& names = listed(FileUrl::parentPath(path));
        if (!names) return std::nullopt;
        const auto found = names->constFind(FileUrl::lastPathComponent(path));
        if (found == names->cend()) return kAbsent;
        if (*found == DT_UNKNOWN) return std::nullopt;
        return *found;
    };
    if (!exists)
        exists = [](const QUrl& url) { return FileStatus::read(FileUrl::path(url), true).has_value(); };
    if (!date) date = &RenamePlan::fileDate;

    bool anyLetterStep = false;
    for (const RenameStep& step : steps)
        anyLetterStep = anyLetterStep || touchesLetters(step);

    entries.reserve(urls.size());
    int64_t index = -1;
    for (const QUrl& url : urls) {
        ++index;
        Entry entry;
        entry.url = url;
        if (const auto it = edited.constFind(url); it != edited.cend()) {
            entry.newName = *it;
            entries.append(std::move(entry));
            continue;
        }
        const QByteArray path = FileUrl::path(url);
        const QString current = FileName::decode(FileUrl::lastPathComponent(path));
        bool isFolder = false;
        if (const std::optional<unsigned char> type = listedType(path); type && *type != kAbsent) {
            isFolder = *type == DT_DIR && !FileItem::isBundleFolder(path);
        } else {
            const auto status = FileStatus::read(path, false);
            isFolder = status && status->isDirectory() && !FileItem::isBundleFolder(path);
        }
        Naming::Parts parts = Naming::split(current, isFolder);

        std::optional<QString> note;
        const DateLookup lookup = [&](Source source) -> Date {
            if (source == Source::today) return now;
            if (auto found = date(url, source)) return *found;
            switch (source) {
            case Source::taken:
                note = QStringLiteral("No date taken, so the date modified is used.");
                break;
            case Source::pdfCreated:
                note = QStringLiteral("No PDF creation date, so the date modified is used.");
                break;
            default:
                note = QStringLiteral("No photo or PDF date, so the date modified is used.");
                break;
            }
            return date(url, Source::modified).value_or(now);
        };
        for (const RenameStep& step : steps) {
            parts.base = apply(step, parts.base, parts.ext, index, url, lookup);
            if (const auto* p = std::get_if<RenameStep::Pattern>(&step.value);
                p && p->pattern.contains(QLatin1String("{ext}"), Qt::CaseInsensitive))
                parts.ext.clear();
        }
        entry.newName = Naming::join(parts.base, parts.ext);
        // Bytes that aren't text keep their place; say so where a step
        // would have changed letters.
        if (!note && anyLetterStep && !FileName::isLossless(current))
            note = QStringLiteral("Part of this name isn't readable text, so that part is kept as it is.");
        entry.note = note;
        entries.append(std::move(entry));
    }

    // Names per folder, and the plan's own items. Each item's path and
    // current name are worked out once.
    const qsizetype count = entries.size();
    QHash<QString, int> counts;
    QSet<QString> own;
    counts.reserve(count);
    own.reserve(count);
    QList<QString> keys;
    QList<QByteArray> folders;
    QList<bool> caseless;
    keys.reserve(count);
    folders.reserve(count);
    caseless.reserve(count);
    // Each folder is asked once.
    QHash<QByteArray, bool> folderIgnoresCase;
    const auto ignoring = [&](const QByteArray& folder) {
        auto it = folderIgnoresCase.find(folder);
        if (it == folderIgnoresCase.end()) it = folderIgnoresCase.insert(folder, ignoresCase(folder));
        return *it;
    };
    // A path as compared: its folder exactly, its name as that folder compares names.
    const auto pathKey = [&](const QByteArray& path) {
        const QByteArray folder = FileUrl::parentPath(path);
        return FileName::decode(folder) + QLatin1Char('/') +
               nameKey(FileName::decode(FileUrl::lastPathComponent(path)), ignoring(folder));
    };
    // Each item's path as given and standardized, worked out once.
    QList<QByteArray> standardized;
    standardized.reserve(count);
    QList<QByteArray> paths;
    paths.reserve(count);
    for (const Entry& entry : entries) {
        const QByteArray path = FileUrl::path(entry.url);
        paths.append(path);
        standardized.append(FileUrl::standardizedPath(path));
        folders.append(FileUrl::parentPath(path));
        caseless.append(ignoring(folders.last()));
        QString key =
            FileName::decode(folders.last()) + QLatin1Char('/') + nameKey(entry.newName, caseless.last());
        ++counts[key];
        keys.append(std::move(key));
        own.insert(pathKey(standardized.last()));
    }
    // The items whose names change, by path: an item inside one of them
    // can't be renamed in the same batch (its path goes when the folder's
    // name does).
    QHash<QByteArray, qsizetype> renamedFolders;
    for (qsizetype i = 0; i < count; ++i) {
        const Entry& entry = entries[i];
        const QByteArray& path = standardized.at(i);
        if (!sameText(entry.newName, FileName::decode(FileUrl::lastPathComponent(path))))
            renamedFolders.insert(path, i);
    }
    const auto renamedFolderAbove = [&](const QByteArray& path) -> std::optional<qsizetype> {
        for (QByteArray at = FileUrl::parentPath(path); !at.isEmpty() && at != "/";
             at = FileUrl::parentPath(at)) {
            if (const auto it = renamedFolders.constFind(at); it != renamedFolders.cend()) return *it;
            if (at == FileUrl::parentPath(at)) break;
        }
        return std::nullopt;
    };
    for (qsizetype i = 0; i < count; ++i) {
        Entry& entry = entries[i];
        const QString current = FileName::decode(FileUrl::lastPathComponent(paths.at(i)));
        const bool changes = !sameText(entry.newName, current);
        std::optional<QString> problem = Naming::problem(entry.newName);
        if (!problem && changes && entry.newName.contains(QLatin1Char(':')))
            problem = QStringLiteral("A name can't contain “:”.");
        if (!problem && changes && entry.newName.startsWith(QLatin1Char('.')))
            problem = QStringLiteral("A name starting with “.” would hide the item.");
        if (!problem && changes)
            if (const std::optional<qsizetype> folder =
                    renamedFolderAbove(standardized.at(i)))
                problem = QStringLiteral("“%1” is inside “%2”, which is renamed too. Rename the folder and "
                                         "what it holds one after the other.")
                              .arg(FileName::displayText(current),
                                   FileName::displayText(FileName::decode(FileUrl::lastPathComponent(
                                       standardized.at(*folder)))));
        if (!problem && counts.value(keys.at(i)) >= 2)
            problem = QStringLiteral("Another item would also be named “%1”.").arg(entry.newName);
        if (!problem && changes &&
            nameKey(entry.newName, caseless.at(i)) != nameKey(current, caseless.at(i))) {
            const QByteArray target = FileUrl::joinPath(folders.at(i), FileName::encode(entry.newName));
            // A name the listing lacks is free, unless the folder ignores case.
            const std::optional<unsigned char> type = caseless.at(i) ? std::nullopt : listedType(target);
            const bool taken = type ? *type != kAbsent && (*type != DT_LNK || exists(FileUrl::fromPath(target)))
                                    : exists(FileUrl::fromPath(target));
            if (taken &&
                !own.contains(pathKey(FileUrl::standardizedPath(target))))
                problem = QStringLiteral("“%1” already exists.").arg(entry.newName);
        }
        if (problem) {
            entry.problem = problem;
            entry.note.reset();
        }
    }
}

bool RenamePlan::isValid() const {
    if (entries.isEmpty()) return false;
    bool anyChange = false;
    for (const Entry& entry : entries) {
        if (entry.problem) return false;
        anyChange = anyChange || entry.changes();
    }
    return anyChange;
}

QList<RenamePlan::Entry> RenamePlan::problems() const {
    QList<Entry> out;
    for (const Entry& entry : entries)
        if (entry.problem) out.append(entry);
    return out;
}

} // namespace kestrove
