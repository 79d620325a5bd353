#include "FileOps/Rename/RenamePlan.h"

#include "FileCore/FileItem.h"
#include "FileOps/Naming.h"
#include "FileOps/Organize/Reorganize.h"
#include "FileOps/Transfer/InSlices.h"
#include "FileOps/Transfer/NameTable.h"
#include "FileOps/Rename/RenamePlanPrepared.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/VolumeFacts.h"

#include <QSet>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <mutex>
#include <thread>

namespace kestrove {

namespace {

using Source = RenameStep::DateSource;

// A name as compared within a plan: canonically composed, and in full lower
// case where the folder ignores case.
QString nameKey(const QString& name, bool ignoreCase) {
    const QString composed = name.normalized(QString::NormalizationForm_C);
    return ignoreCase ? composed.toLower() : composed;
}

// Whether a path is already in its standard form: absolute, with no empty,
// "." or ".." component and no trailing "/" (FileUrl::standardizedPath).
bool isStandard(const QByteArray& p) {
    if (p == "/") return true;
    if (!p.startsWith('/') || p.endsWith('/') || p.endsWith("/.") || p.endsWith("/..")) return false;
    return !p.contains("//") && !p.contains("/./") && !p.contains("/../");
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

// A folder's names and their types as listed: the names in one block of
// bytes, found through one table.
class FolderListing {
public:
    // Reads the folder's names; false when it can't be read whole.
    // `expected`: about how many names it holds.
    bool read(int fd, qsizetype expected) {
        DirectoryReader reader = DirectoryReader::adopt(fd);
        if (!reader.isOpen() || reader.error()) return false;
        std::vector<std::pair<size_t, size_t>> spans; // each name's offset and length
        spans.reserve(size_t(expected));
        m_names.reserve(size_t(expected) * 32);
        m_types.reserve(size_t(expected));
        DirectoryReader::Entry entry;
        while (reader.next(entry)) {
            spans.emplace_back(m_names.size(), entry.name.size());
            m_names.insert(m_names.end(), entry.name.data(), entry.name.data() + entry.name.size());
            m_types.push_back(entry.type);
        }
        if (reader.error()) return false;
        // The table views the block, which no longer grows.
        m_table.emplace(spans.size());
        for (size_t i = 0; i < spans.size(); ++i)
            m_table->insert(0, QByteArrayView(m_names.data() + spans[i].first, qsizetype(spans[i].second)),
                            m_types[i]);
        return true;
    }
    // The listed type of `name`; none when the folder has no such name.
    const unsigned char* find(const QByteArray& name) const { return m_table->find(0, name); }

private:
    std::vector<char> m_names;
    std::vector<unsigned char> m_types;
    std::optional<Rename::NameTable> m_table;
};

// A path as bytes from its file URL, as FileUrl::path gives it; without
// its round trip through encoded text where the URL's path holds no escape.
QByteArray pathOf(const QUrl& url) {
    const QString decoded = url.path(QUrl::PrettyDecoded);
    if (!decoded.startsWith(QLatin1Char('/')) || decoded.contains(QLatin1Char('%')))
        return FileUrl::path(url);
    QByteArray path = decoded.toUtf8();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The tail of a path after its last "/", within the path's own bytes.
QByteArray tailOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path == "/") return FileUrl::lastPathComponent(path);
    return QByteArray::fromRawData(path.constData() + slash + 1, path.size() - slash - 1);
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
    using Listing = std::shared_ptr<const FolderListing>;
    // `expected`: about how many names the folder holds.
    const auto readListing = [](const QByteArray& folder, qsizetype expected) -> Listing {
        auto names = std::make_shared<FolderListing>();
        if (!names->read(FileCalls::openFolder(folder), expected)) return nullptr;
        return names;
    };
    QHash<QByteArray, Listing> listings;
    const auto listed = [&](const QByteArray& folder) -> const Listing& {
        if (const auto it = listings.constFind(folder); it != listings.cend()) return *it;
        return *listings.insert(folder, readListing(folder, 0));
    };
    // Each item's folder's listing (null when it has none).
    std::vector<const FolderListing*> listingOf;
    // The listed type of the name `name` in the folder of item `k` (kAbsent:
    // no such name); none when the listing can't tell.
    constexpr unsigned char kAbsent = 0xFF;
    const auto listedType = [&](size_t k, const QByteArray& name) -> std::optional<unsigned char> {
        const FolderListing* names = ownListing ? listingOf[k] : nullptr;
        if (!names) return std::nullopt;
        const unsigned char* found = names->find(name);
        if (!found) return kAbsent;
        if (*found == DT_UNKNOWN) return std::nullopt;
        return *found;
    };
    if (!exists)
        exists = [](const QUrl& url) { return FileStatus::read(FileUrl::path(url), true).has_value(); };
    if (!date) date = &RenamePlan::fileDate;

    bool anyLetterStep = false;
    bool anyDateStep = false;
    for (const RenameStep& step : steps) {
        anyLetterStep = anyLetterStep || touchesLetters(step);
        anyDateStep = anyDateStep || step.needsDate();
    }

    // Each item's path, folder and current name, worked out once, in a few
    // slices side by side.
    const qsizetype count = urls.size();
    const size_t itemCount = size_t(count);
    std::vector<QByteArray> paths(itemCount);
    std::vector<QByteArray> folders(itemCount);
    std::vector<QByteArray> names(itemCount);
    std::vector<QString> currents(itemCount);
    // The first item's folder (most often every item's) is listed meanwhile.
    QByteArray firstFolder;
    Listing firstListing;
    std::thread listing;
    if (ownListing && count > 0) {
        firstFolder = FileUrl::parentPath(FileUrl::path(urls.first()));
        listing = std::thread([&] { firstListing = readListing(firstFolder, count); });
    }
    Rename::inSlices(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const size_t k = size_t(i);
            const QByteArray& path = paths[k] = pathOf(urls.at(i));
            // Items of one folder share its path's bytes.
            const qsizetype slash = path.lastIndexOf('/');
            if (i > begin && slash > 0 && folders[k - 1].size() == slash &&
                std::memcmp(folders[k - 1].constData(), path.constData(), size_t(slash)) == 0)
                folders[k] = folders[k - 1];
            else
                folders[k] = FileUrl::parentPath(path);
            names[k] = tailOf(path);
            currents[k] = FileName::decode(names[k]);
        }
    });
    // Each folder's listing and case rule, asked once (here, on the caller's
    // thread), so that the slices below only read them.
    QHash<QByteArray, bool> folderIgnoresCase;
    const auto ignoring = [&](const QByteArray& folder) {
        if (const auto it = folderIgnoresCase.constFind(folder); it != folderIgnoresCase.cend()) return *it;
        return *folderIgnoresCase.insert(folder, ignoresCase(folder));
    };
    // Each folder's case rule and listing; the first folder's listing is
    // still being read, so its items are named meanwhile as if none of them
    // were a folder, and those that may be one are named again below.
    qsizetype folderCount = 0;
    listingOf.resize(itemCount);
    std::vector<char> pending(itemCount, 0);
    for (qsizetype i = 0; i < count; ++i) {
        const size_t k = size_t(i);
        if (i > 0 && folders[k] == folders[k - 1]) {
            listingOf[k] = listingOf[k - 1];
            pending[k] = pending[k - 1];
            continue;
        }
        ++folderCount;
        if (listing.joinable() && folders[k] == firstFolder)
            pending[k] = 1;
        else if (ownListing)
            listingOf[k] = listed(folders[k]).get();
        ignoring(folders[k]);
    }
    entries.reserve(count); // exactly: resizing an empty list rounds its room up to a power of two
    entries.resize(count);
    Entry* const out = entries.data();
    // Each item's new name. The date callback is the caller's, so a plan
    // whose steps write dates is worked out on this thread alone.
    const auto nameItems = [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const QUrl& url = urls.at(i);
            const QByteArray& path = paths[size_t(i)];
            const QString& current = currents[size_t(i)];
            Entry& entry = out[i];
            entry.url = url;
            if (const auto it = edited.constFind(url); it != edited.cend()) {
                entry.newName = *it;
                continue;
            }
            bool isFolder = false;
            if (pending[size_t(i)]) {
                // Named again below unless its listing says it is no folder.
            } else if (const std::optional<unsigned char> type = listedType(size_t(i), names[size_t(i)]);
                       type && *type != kAbsent) {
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
                parts.base = apply(step, parts.base, parts.ext, i, url, lookup);
                if (const auto* p = std::get_if<RenameStep::Pattern>(&step.value);
                    p && p->pattern.contains(QLatin1String("{ext}"), Qt::CaseInsensitive))
                    parts.ext.clear();
            }
            entry.newName = Naming::join(parts.base, parts.ext);
            // Bytes that aren't text keep their place; say so where a step
            // would have changed letters.
            if (!note && anyLetterStep && !FileName::isLossless(current))
                note =
                    QStringLiteral("Part of this name isn't readable text, so that part is kept as it is.");
            entry.note = note;
        }
    };
    if (anyDateStep)
        nameItems(0, count);
    else
        Rename::inSlices(count, nameItems);

    // Names per folder, and the plan's own items: each folder's new names
    // (how many items would take each) and its items' current names, as
    // that folder compares names. Each folder's case rule is asked once.
    struct FolderNames {
        int index = 0; // its place in `folderNames`
        QSet<QString> own;
    };
    std::deque<FolderNames> folderNames; // stays in place as it grows
    QHash<QByteArray, FolderNames*> byFolder;
    const auto namesIn = [&](const QByteArray& folder) -> FolderNames& {
        FolderNames*& names = byFolder[folder];
        if (!names) {
            names = &folderNames.emplace_back();
            names->index = int(folderNames.size() - 1);
        }
        return *names;
    };
    // The current names of the items whose paths are standard go into
    // their folders' own names only when first needed (a new name that is
    // taken): most plans never ask.
    std::once_flag ownNamesGathered;
    QList<FolderNames*> namesOf; // each item's folder's names
    std::vector<char> standard(itemCount);
    std::vector<QString> currentKeys(itemCount);
    const auto gatherOwnNames = [&] {
        for (qsizetype i = 0; i < count; ++i)
            if (standard[size_t(i)]) namesOf.at(i)->own.insert(currentKeys[size_t(i)]);
    };
    // Whether a path is one of the plan's own items.
    const auto isOwn = [&](const QByteArray& path) {
        std::call_once(ownNamesGathered, gatherOwnNames);
        const QByteArray folder = FileUrl::parentPath(path);
        const auto names = byFolder.constFind(folder);
        return names != byFolder.cend() &&
               (*names)->own.contains(
                   nameKey(FileName::decode(FileUrl::lastPathComponent(path)), ignoring(folder)));
    };
    // Each item's keys, worked out in slices: its new name and (for a path
    // already standard) its current name, as its folder compares names.
    std::vector<QString> newNameKeys(itemCount);
    std::vector<uint64_t> newNameHashes(itemCount);
    // How many items would take each new name in each folder (up to 2),
    // the keys' text viewed as bytes.
    const size_t countParts = count >= 4096 ? Rename::Workers::shared().size() + 1 : 1;
    Rename::NameTables counts(itemCount, countParts);
    const auto keyBytes = [](const QString& key) {
        return QByteArrayView(reinterpret_cast<const char*>(key.constData()), key.size() * 2);
    };
    std::vector<char> caseless(itemCount);
    std::vector<char> changing(itemCount);
    const auto keyItem = [&](size_t k) {
        const bool ignores = folderIgnoresCase.value(folders[k]);
        caseless[k] = ignores;
        // Each name composed once: for the keys and for whether it changes
        // (as sameText).
        const QString& newName = out[k].newName;
        const QString composedNew = newName.normalized(QString::NormalizationForm_C);
        const QString composedCurrent = currents[k].normalized(QString::NormalizationForm_C);
        changing[k] = newName != currents[k] && composedNew != composedCurrent;
        newNameKeys[k] = ignores ? composedNew.toLower() : composedNew;
        newNameHashes[k] = counts.hashOf(keyBytes(newNameKeys[k]));
        currentKeys[k] = ignores ? composedCurrent.toLower() : composedCurrent;
        standard[k] = isStandard(paths[k]);
    };
    Rename::inSlices(count, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            keyItem(size_t(i));
    });
    // The first folder's listing: its items that it doesn't list as other
    // than folders are named again, knowing what they are.
    if (listing.joinable()) {
        listing.join();
        const FolderListing* first = listings.insert(firstFolder, std::move(firstListing))->get();
        std::vector<char> again(itemCount, 0);
        Rename::inSlices(count, [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                const size_t k = size_t(i);
                if (!pending[k]) continue;
                listingOf[k] = first;
                pending[k] = 0;
                if (edited.contains(urls.at(i))) continue;
                const std::optional<unsigned char> type = listedType(k, names[k]);
                again[k] = !type || *type == kAbsent || *type == DT_DIR;
            }
        });
        for (qsizetype i = 0; i < count; ++i) {
            if (!again[size_t(i)]) continue;
            nameItems(i, i + 1);
            keyItem(size_t(i));
        }
    }
    namesOf.reserve(count);
    // Each item's path standardized.
    std::vector<QByteArray> standardized(itemCount);
    for (qsizetype i = 0; i < count; ++i) {
        const size_t k = size_t(i);
        const QByteArray& folder = folders[k];
        namesOf.emplace_back(i > 0 && folder == folders[k - 1] ? namesOf.at(i - 1) : &namesIn(folder));
        if (standard[k]) {
            standardized[k] = paths[k];
        } else {
            const QByteArray& path = standardized[k] = FileUrl::standardizedPath(paths[k]);
            const QByteArray at = FileUrl::parentPath(path);
            namesIn(at).own.insert(nameKey(FileName::decode(FileUrl::lastPathComponent(path)), ignoring(at)));
        }
    }
    counts.fill(
        itemCount, newNameHashes.data(),
        [](qsizetype parts, const std::function<void(qsizetype)>& work) {
            Rename::Workers::shared().run(parts, work);
        },
        [&](Rename::NameTable& part, size_t k) {
            unsigned char& taking =
                part.at(namesOf.at(qsizetype(k))->index, keyBytes(newNameKeys[k]), newNameHashes[k]);
            taking = std::min(2, taking + 1);
        });
    // The folders that hold the items, and every folder above them: an item
    // inside one of the items whose names change can't be renamed in the
    // same batch (its path goes when the folder's name does).
    QSet<QByteArray> above;
    QSet<QByteArray> walked;
    for (size_t k = 0; k < itemCount; ++k) {
        // Items of the folder before: walked already.
        if (k > 0 && standard[k] && standard[k - 1] && folders[k] == folders[k - 1]) continue;
        QByteArray at = FileUrl::parentPath(standardized[k]);
        if (walked.contains(at)) continue;
        walked.insert(at);
        for (; !at.isEmpty() && at != "/"; at = FileUrl::parentPath(at)) {
            above.insert(at);
            if (at == FileUrl::parentPath(at)) break;
        }
    }
    qsizetype longestAbove = 0;
    for (const QByteArray& folder : above)
        longestAbove = std::max(longestAbove, folder.size());
    QHash<QByteArray, qsizetype> renamedFolders;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray& path = standardized[size_t(i)];
        if (path.size() > longestAbove || !above.contains(path)) continue;
        const bool changes =
            path == paths[size_t(i)]
                ? changing[size_t(i)]
                : !sameText(out[i].newName, FileName::decode(FileUrl::lastPathComponent(path)));
        if (changes) renamedFolders.insert(path, i);
    }
    // The renamed item above a path, if any; the items of one folder share
    // the answer, so each folder is walked once.
    QHash<QByteArray, std::optional<qsizetype>> aboveFolder;
    const auto renamedFolderAbove = [&](const QByteArray& path) -> std::optional<qsizetype> {
        if (renamedFolders.isEmpty()) return std::nullopt;
        const QByteArray start = FileUrl::parentPath(path);
        if (const auto known = aboveFolder.constFind(start); known != aboveFolder.cend()) return *known;
        std::optional<qsizetype> found;
        for (QByteArray at = start; !at.isEmpty() && at != "/"; at = FileUrl::parentPath(at)) {
            if (const auto it = renamedFolders.constFind(at); it != renamedFolders.cend()) {
                found = *it;
                break;
            }
            if (at == FileUrl::parentPath(at)) break;
        }
        aboveFolder.insert(start, found);
        return found;
    };
    const auto checkItems = [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const size_t k = size_t(i);
            Entry& entry = out[i];
            const QString& current = currents[k];
            const bool changes = changing[k];
            std::optional<QString> problem = Naming::problem(entry.newName);
            if (!problem && changes && entry.newName.contains(QLatin1Char(':')))
                problem = QStringLiteral("A name can't contain “:”.");
            if (!problem && changes && entry.newName.startsWith(QLatin1Char('.')))
                problem = QStringLiteral("A name starting with “.” would hide the item.");
            if (!problem && changes)
                if (const std::optional<qsizetype> folder = renamedFolderAbove(standardized[k]))
                    problem =
                        QStringLiteral("“%1” is inside “%2”, which is renamed too. Rename the folder and "
                                       "what it holds one after the other.")
                            .arg(FileName::displayText(current),
                                 FileName::displayText(FileName::decode(
                                     FileUrl::lastPathComponent(standardized[size_t(*folder)]))));
            if (const unsigned char* taking =
                    problem ? nullptr
                            : counts.part(newNameHashes[k])
                                  .find(namesOf.at(i)->index, keyBytes(newNameKeys[k]), newNameHashes[k]);
                taking && *taking >= 2)
                problem = QStringLiteral("Another item would also be named “%1”.").arg(entry.newName);
            if (!problem && changes && newNameKeys[k] != currentKeys[k]) {
                const QByteArray newName = FileName::encode(entry.newName);
                const auto target = [&] { return FileUrl::joinPath(folders[k], newName); };
                const auto there = [&] { return exists(FileUrl::fromPath(target())); };
                // A name the listing lacks is free, unless the folder ignores case.
                const std::optional<unsigned char> type = caseless[k] ? std::nullopt : listedType(k, newName);
                const bool taken = type ? *type != kAbsent && (*type != DT_LNK || there()) : there();
                if (taken && !isOwn(FileUrl::standardizedPath(target())))
                    problem = QStringLiteral("“%1” already exists.").arg(entry.newName);
            }
            if (problem) {
                entry.problem = problem;
                entry.note.reset();
            }
        }
    };
    // The checks read only what is gathered above, and the file system:
    // side by side unless the caller's own existence test or a renamed
    // folder's cache is asked.
    if (ownListing && renamedFolders.isEmpty())
        Rename::inSlices(count, checkItems);
    else
        checkItems(0, count);

    // What apply needs again, kept for it.
    auto prepared = std::make_shared<Prepared>();
    prepared->paths = std::move(paths);
    prepared->folders = std::move(folders);
    prepared->changing = std::move(changing);
    prepared->entries = entries;
    m_prepared = std::move(prepared);
    // What was worked out on the way holds a few blocks per item: freed off
    // the caller's way.
    Rename::freeLater(std::make_tuple(std::move(names), std::move(currents), std::move(currentKeys),
                                      std::move(newNameKeys), std::move(standardized), std::move(counts),
                                      std::move(listings)));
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
