#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/Finders/MeaningSearch.h"
#include "FileOps/Finders/Receipts.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class PictureIndex;

// The scans behind the receipts, sensitive-files and search-by-meaning
// pages, without any window: each reads the candidate documents of a set of
// folders on the calling worker, tells its progress through callbacks and
// sends nothing anywhere. What a document says is never logged.
namespace ContentFinders {

// Candidates considered per scan, and the largest file read.
inline constexpr qsizetype finderLimit = 3000;
inline constexpr qsizetype meaningLimit = 2500;
inline constexpr int64_t maxBytes = 60'000'000;
// Characters of a document read for the finders.
inline constexpr qsizetype textLimit = 20000;

// "Reading 10 of 25…"
QString progressLine(qsizetype index, qsizetype count);

// What a finder reads of a file: for pictures and PDFs the text kept in the
// picture index, for other documents their plain text (up to 20,000
// characters); the empty text when there is none.
using TextReader = std::function<QString(const FileItem&)>;
TextReader indexedText(PictureIndex& pictures);

struct Receipt {
    QUrl url;
    ReceiptReader::Receipt receipt;
    bool operator==(const Receipt&) const = default;
};
struct ReceiptHooks {
    std::function<bool()> isCancelled;
    // Every 10 files.
    std::function<void(const QString& line)> progress;
    // The running list after each receipt found.
    std::function<void(const QList<Receipt>& found)> found;
};
// The receipts among the documents of `folders`, sorted newest first
// (undated last, stable); none when cancelled. Saves the picture index at
// the end of a full scan.
std::optional<QList<Receipt>> scanReceipts(const QList<QUrl>& folders, const TextReader& text,
                                           PictureIndex* pictures, const ReceiptHooks& hooks);
// Newest first, undated last; equal dates keep their order.
QList<Receipt> sortedByDate(QList<Receipt> receipts);
// The distinct years of the dated receipts, newest first.
QList<int> years(const QList<Receipt>& receipts);
// The receipts of one year (all with none), in order.
QList<Receipt> ofYear(const QList<Receipt>& receipts, std::optional<int> year);

struct SensitiveFile {
    QUrl url;
    int64_t bytes = 0;
    QString reason; // the kinds' names, joined by ", "
    bool operator==(const SensitiveFile&) const = default;
};
// The documents of `folders` that look sensitive, in walk order. Only the
// kinds found are kept, never the text that showed them.
QList<SensitiveFile> scanSensitive(const QList<QUrl>& folders, const TextReader& text, PictureIndex* pictures,
                                   const std::function<void(const QString& line)>& progress);

struct MeaningHooks {
    std::function<bool()> isCancelled;
    // Every 40 files: the status and the ranking so far.
    std::function<void(const QString& status, const QList<MeaningRank::Hit>& hits)> progress;
};
struct MeaningResult {
    QList<MeaningRank::Hit> hits;
    QString status;
};
// The roots of a search of `scope`: the home folders and Pictures for the
// home folder itself, else the folder alone.
QList<QUrl> meaningRoots(const QUrl& scope, const QUrl& home, const QList<QUrl>& homeFolders,
                         const QUrl& pictures);
// Search by meaning of `description` (trimmed, not blank) over `roots`;
// none when cancelled.
std::optional<MeaningResult> searchByMeaning(const QString& description, const QList<QUrl>& roots,
                                             MeaningIndex& index, const QHash<QString, double>& terms,
                                             PictureIndex* pictures, const MeaningHooks& hooks);

} // namespace ContentFinders
} // namespace kestrove
