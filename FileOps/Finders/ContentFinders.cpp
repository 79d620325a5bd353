/*
 * Finds receipts, sensitive files and files close to a description among the documents below some
 * folders. Each scan collects its candidates first, then reads them one by one on the calling
 * thread, reports through whichever callbacks are set, and saves the picture index, if given one,
 * after the last file. The receipt and sensitive scans take their text from a TextReader, while
 * the search by meaning takes it from a MeaningIndex and leaves the scoring to MeaningRank.
 */
#include "FileOps/Finders/ContentFinders.h"

#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Finders/DocumentCandidates.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Finders/SensitiveDocuments.h"

#include <QDate>
#include <algorithm>

namespace kestrove::ContentFinders {

QString progressLine(qsizetype index, qsizetype count) {
    return QStringLiteral("Reading %1 of %2\u2026").arg(index).arg(count);
}

// The reader returned keeps a reference to `pictures`, which must therefore outlive it.
TextReader indexedText(PictureIndex& pictures) {
    return [&pictures](const FileItem& item) -> QString {
        const QUrl url = item.url();
        const DocumentText::Kind kind = DocumentText::kindOf(url);
        // The modification date goes along so that the index can tell a changed file from the one
        // it has read.
        if (kind == DocumentText::Kind::picture || kind == DocumentText::Kind::pdf)
            return pictures.entryFor(url, item.modified).text;
        return OnDeviceModel::documentText(url, textLimit).value_or(QString());
    };
}

namespace {

// Extensions are lowered before the lookup, so `types` must hold lower-case ones: "PDF" is found
// as "pdf".
QList<FileItem> ofTypes(const QList<FileItem>& candidates, const QSet<QString>& types) {
    QList<FileItem> kept;
    for (const FileItem& item : candidates)
        if (types.contains(item.pathExtension().toLower())) kept.append(item);
    return kept;
}

// The year is the one in the user's time zone: 23:30 UTC on 31 December 2023 counts as 2024 one
// hour east of UTC. years() and ofYear() both go through here, so every year offered has receipts
// to show.
int yearOf(const Date& date) {
    return date.toDateTime().toLocalTime().date().year();
}

} // namespace

std::optional<QList<Receipt>> scanReceipts(const QList<QUrl>& folders, const TextReader& text,
                                           PictureIndex* pictures, const ReceiptHooks& hooks) {
    // `finderLimit` bounds the walk, before the types are filtered. Readable documents of other
    // types use up the limit too, so fewer files than that may be read.
    const QList<FileItem> files =
        ofTypes(DocumentText::candidates(folders, finderLimit, maxBytes), ReceiptReader::fileTypes());
    QList<Receipt> found;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Asked before each file, so a cancel waits for at most the file being read. The receipts
        // found so far are dropped, and the save below is not reached.
        if (hooks.isCancelled && hooks.isCancelled()) return std::nullopt;
        // The index counts the files already read: with 25 files the lines say 0, 10 and 20.
        if (i % 10 == 0 && hooks.progress) hooks.progress(progressLine(i, files.size()));
        const FileItem& item = files[i];
        if (const auto receipt = ReceiptReader::read(text(item), item.name)) {
            found.append({item.url(), *receipt});
            // The running list is in walk order; only the list returned at the end is sorted by
            // date.
            if (hooks.found) hooks.found(found);
        }
    }
    if (pictures) pictures->save();
    return sortedByDate(std::move(found));
}

QList<Receipt> sortedByDate(QList<Receipt> receipts) {
    std::stable_sort(receipts.begin(), receipts.end(), [](const Receipt& a, const Receipt& b) {
        // An undated receipt comes before nothing, and a dated one before every undated one. Two
        // undated ones are thus equal, which keeps the ordering consistent, as std::stable_sort
        // requires, and leaves them in their old order.
        if (!a.receipt.date) return false;
        if (!b.receipt.date) return true;
        return a.receipt.date->unixSeconds() > b.receipt.date->unixSeconds();
    });
    return receipts;
}

QList<int> years(const QList<Receipt>& receipts) {
    QList<int> result;
    for (const Receipt& r : receipts)
        if (r.receipt.date)
            if (const int year = yearOf(*r.receipt.date); !result.contains(year)) result.append(year);
    std::sort(result.begin(), result.end(), std::greater<>());
    return result;
}

QList<Receipt> ofYear(const QList<Receipt>& receipts, std::optional<int> year) {
    if (!year) return receipts;
    QList<Receipt> shown;
    // An undated receipt belongs to no year, so it shows only when no year is chosen.
    for (const Receipt& r : receipts)
        if (r.receipt.date && yearOf(*r.receipt.date) == *year) shown.append(r);
    return shown;
}

QList<SensitiveFile> scanSensitive(const QList<QUrl>& folders, const TextReader& text, PictureIndex* pictures,
                                   const std::function<void(const QString& line)>& progress) {
    const QList<FileItem> files =
        ofTypes(DocumentText::candidates(folders, finderLimit, maxBytes), SensitiveFinder::fileTypes());
    QList<SensitiveFile> rows;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i % 10 == 0 && progress) progress(progressLine(i, files.size()));
        const FileItem& item = files[i];
        // The text lives only within this call; the row below takes the names of the kinds and
        // nothing of the contents.
        const QList<SensitiveFinder::Kind> kinds = SensitiveFinder::kinds(text(item), item.name);
        if (kinds.isEmpty()) continue;
        QStringList names;
        for (const SensitiveFinder::Kind kind : kinds)
            names.append(SensitiveFinder::toString(kind));
        rows.append({item.url(), item.size, names.join(QStringLiteral(", "))});
    }
    if (pictures) pictures->save();
    return rows;
}

QList<QUrl> meaningRoots(const QUrl& scope, const QUrl& home, const QList<QUrl>& homeFolders,
                         const QUrl& pictures) {
    // QUrl counts "/home/ann" and "/home/ann/" as different, so the trailing slash is taken off
    // both sides before comparing.
    auto same = [](const QUrl& a, const QUrl& b) {
        return a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
    };
    if (!same(scope, home)) return {scope};
    QList<QUrl> roots = homeFolders;
    if (!pictures.isEmpty()) roots.append(pictures);
    return roots;
}

std::optional<MeaningResult> searchByMeaning(const QString& description, const QList<QUrl>& roots,
                                             MeaningIndex& index, const QHash<QString, double>& terms,
                                             PictureIndex* pictures, const MeaningHooks& hooks) {
    const QList<FileItem> files = DocumentText::candidates(roots, meaningLimit, maxBytes);
    const int ownWords = std::max<int>(1, MeaningTerms::words(description).size());
    QList<MeaningRank::Read> read;
    QHash<QString, int> counts;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (hooks.isCancelled && hooks.isCancelled()) return std::nullopt;
        // The ranking shown meanwhile covers only the files read so far. A hit's score can change
        // later, since how rare a term is gets worked out anew from the larger set.
        if (i % 40 == 0 && hooks.progress)
            hooks.progress(progressLine(i, files.size()), MeaningRank::rank(read, counts, terms));
        const FileItem& item = files[i];
        const QString text = index.entry(item);
        // A term is listed at most once per file, however often the text repeats it. `counts`
        // therefore holds numbers of files, not of occurrences, as MeaningRank::rank needs.
        const QStringList matched = MeaningTerms::score(text, terms, ownWords);
        for (const QString& term : matched)
            ++counts[term];
        // No sentence embedding here: files are compared by their words alone.
        read.append({item.url(), matched, 0.0, text});
    }
    // Catches a cancel that came while the last file was read, which the check in the loop would
    // miss.
    if (hooks.isCancelled && hooks.isCancelled()) return std::nullopt;
    if (pictures) pictures->save();
    MeaningResult result;
    result.hits = MeaningRank::rank(read, counts, terms);
    result.status = result.hits.isEmpty()
                        ? QStringLiteral("Nothing close to that. Try other words.")
                        : QStringLiteral("%1 closest of %2 files").arg(result.hits.size()).arg(files.size());
    return result;
}

} // namespace kestrove::ContentFinders
