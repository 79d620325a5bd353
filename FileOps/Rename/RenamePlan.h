#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Rename/RenameSteps.h"
#include "platform/Date.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// The preview of a batch rename: for every item, in the order given, the
// whole name it would get and either the problem that forbids it or a note
// about where a date came from. Building a plan changes nothing on disk and
// keeps no caches; it runs on the caller's thread, which a large plan helps
// with a few threads of its own. The callbacks given are only ever called on
// the caller's thread.
//
// Names are handled as lossless-decoded text (platform/FileName.h): bytes of
// a name that are not valid UTF-8 pass through every step unchanged unless a
// step's own pattern matches them, and the item is always found by its URL's
// exact bytes.
class RenamePlan {
public:
    struct Entry {
        QUrl url;                       // the item at its current place and name
        QString newName;                // the whole new name, extension included (lossless text)
        std::optional<QString> problem; // why the name can't be given
        std::optional<QString> note;    // a remark that doesn't block the name

        // The new name differs from the current one (canonically equivalent
        // texts count as equal).
        bool changes() const;
        bool operator==(const Entry&) const = default;
    };

    // Turns a date source into a date for one item.
    using DateLookup = std::function<Date(RenameStep::DateSource)>;
    // Whether an item exists at a URL.
    using ExistsTest = std::function<bool(const QUrl&)>;
    // Whether names in a folder (a path) are compared ignoring letter case.
    using CaseTest = std::function<bool(const QByteArray& folder)>;
    // An item's date for a source, when it has one.
    using DateCallback = std::function<std::optional<Date>(const QUrl&, RenameStep::DateSource)>;
    // Counter text for an optional width; date text for an optional pattern.
    using NumberCallback = std::function<QString(std::optional<int64_t> width)>;
    using DateTextCallback = std::function<QString(const std::optional<QString>& format)>;

    struct FileDates {
        Date created;
        Date modified;
    };

    RenamePlan() = default;
    // `urls` in order (the index of each is its counter index); `edited`
    // holds names typed by hand (whole names, taken as they are); `now` is
    // the `today` date and the last fallback of every date; `exists` and
    // `date` default to asking the file system (`fileDate`). Names clash the
    // way the folder's file system compares them: exactly, unless `ignoresCase`
    // (by default VolumeFacts::namesIgnoreCase) says the folder ignores case.
    RenamePlan(const QList<QUrl>& urls, const QList<RenameStep>& steps,
               const QHash<QUrl, QString>& edited = {}, Date now = Date::now(), ExistsTest exists = {},
               DateCallback date = {}, CaseTest ignoresCase = {});

    QList<Entry> entries;

    // At least one entry, none with a problem, and at least one that changes.
    bool isValid() const;
    // The entries with a problem, in plan order.
    QList<Entry> problems() const;

    // Gives every changing item its new name, all or nothing, through
    // temporary names where names swap or rotate among the items. Each item
    // is noted in the operation journal before it is renamed; where
    // the journal hands over (OperationJournal::setHandOver), its entry stays
    // until the record is kept. Returns the record (kind batchRename, one renamed step per
    // changed item, in plan order) for the caller to hand to the operation
    // centre; throws OperationError: badName with the first problem (or
    // "Nothing would change.") before touching anything, system with
    // "“name”: <the system's message>" after putting every item back, or
    // before touching anything when the batch's journal entry couldn't be
    // written ("The rename's journal couldn't be written (<the system's
    // message>).").
    // `afterEachRename` (when set) is called after every rename on disk.
    OperationRecordPtr apply(const std::function<void()>& afterEachRename = {}) const;
    // The same, asking `stopped` before every rename: once it answers true
    // every item goes back to its old name and OperationError::system is
    // thrown with ECANCELED, as for a failure.
    OperationRecordPtr apply(const std::function<void()>& afterEachRename,
                             const std::function<bool()>& stopped) const;

    // An item's date for a source, read from the file; none when it has none.
    static std::optional<Date> fileDate(const QUrl& url, RenameStep::DateSource source);
    // Creation and content modification dates; each unreadable one is now.
    static FileDates fileDates(const QUrl& url);
    // Reads a PDF's own creation date (the document library lives in the
    // application); unset, PDFs have none.
    using PdfCreationReader = std::function<std::optional<Date>(const QUrl&)>;
    static void setPdfCreationReader(PdfCreationReader reader);

    // One step's effect on a base name, given the current extension (no
    // dot), the item's index and URL and its date lookup.
    static QString apply(const RenameStep& step, const QString& name, const QString& ext, int64_t index,
                         const QUrl& url, const DateLookup& date);
    // Fills a name template: {name}, {ext}, {folder}, {n}, {n:width},
    // {date}, {date:pattern} in any letter case; other text is copied. Then
    // every "/" becomes "-", and with an empty extension one final "." goes.
    static QString expand(const QString& pattern, const QString& name, const QString& ext,
                          const QString& folder, const NumberCallback& number, const DateTextCallback& date);
    // A date written with a date pattern (UTS #35: y M L d D E c e a h H k K
    // m s S Q G z Z, text in quotes), empty meaning "yyyy-MM-dd", with English
    // names, in the given time zone (the system's by default).
    static QString dateText(Date date, const QString& format,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

    // What the plan worked out about each item that `apply` needs again
    // (its path, folder and new name as bytes), used for the entries that still
    // hold the URL and new name the plan gave them.
    struct Prepared;

private:
    std::shared_ptr<const Prepared> m_prepared;
};

} // namespace kestrove
