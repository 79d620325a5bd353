/*
 * Decides whether a file fits a rule by testing its conditions one by one and counting those that
 * hold. The count is then weighed as "all" or "at least one", and a rule without conditions fits
 * nothing. Compiled patterns and parsed searches are kept per thread, so testing a whole folder
 * doesn't prepare them anew for each file and needs no lock.
 */
#include "FileCore/NameKey.h"
#include "FileOps/Rules/FolderRule.h"

#include <QHash>
#include <QRegularExpression>
#include <array>

namespace kestrove {

namespace {

// Compiled expressions of this thread, by pattern: rules are tested against
// many items in a row.
const QRegularExpression& expression(const QString& pattern) {
    // The reference handed out points into this table, so use it before the next call, which may
    // clear or regrow the table. Clearing at 256 patterns bounds the memory.
    thread_local QHash<QString, QRegularExpression> cache;
    auto found = cache.constFind(pattern);
    if (found != cache.cend()) return found.value();
    if (cache.size() >= 256) cache.clear();
    // As in ICU's syntax, \w, \d, \b and the classes know every script.
    QRegularExpression compiled(pattern, QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    compiled.optimize();
    return cache.insert(pattern, compiled).value();
}

// The parsed form of a words condition. Parsing depends only on the text, the
// date and the calendar, so the last few parses of this thread are reused
// while a rule is tested against a whole folder.
const SearchQuery& parsedWords(const QString& text, Date now, const SearchCalendar& calendar) {
    struct Entry {
        QString text;
        Date now;
        SearchCalendar calendar;
        SearchQuery query;
        bool used = false;
    };
    // The slots are refilled in turn, so the seventeenth different parse overwrites the first.
    // `now` is part of the match: pass one fixed time for a whole folder, or each item is parsed
    // afresh.
    thread_local std::array<Entry, 16> entries;
    thread_local size_t next = 0;
    for (const Entry& entry : entries)
        if (entry.used && entry.now == now && entry.text == text &&
            entry.calendar.firstDayOfWeek == calendar.firstDayOfWeek &&
            entry.calendar.timeZone == calendar.timeZone)
            return entry.query;
    Entry& entry = entries[next];
    next = (next + 1) % entries.size();
    entry = Entry{text, now, calendar, SearchQuery::parse(text, now, calendar), true};
    return entry.query;
}

bool testWords(const QString& text, const FileItem& item, Date now, const SearchCalendar& calendar) {
    if (item.kind != FileItem::Kind::file && item.kind != FileItem::Kind::folder) return false;
    const SearchQuery& query = parsedWords(text, now, calendar);
    // The kinds must be exactly the folder kind; a search that names folders along with another
    // kind still passes folders over.
    if (item.kind == FileItem::Kind::folder &&
        query.kinds != QList<SearchQuery::Kind>{SearchQuery::Kind::folder})
        return false;
    return query.isEmpty() || query.matches(item);
}

bool sameIgnoringCase(const QString& a, const QString& b) {
    // The plain comparison settles most pairs cheaply. Composing both sides makes an "é" stored as
    // one character equal to an "e" followed by a combining accent.
    return a.compare(b, Qt::CaseInsensitive) == 0 ||
           a.normalized(QString::NormalizationForm_C)
                   .compare(b.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
}

} // namespace

bool Rule::test(const Condition& condition, const Facts& facts, Date now, const SearchCalendar& calendar) {
    const FileItem& item = facts.item;
    using Case = Condition::Case;
    switch (condition.type) {
    case Case::nameContains: {
        // Every name contains the empty text, so an empty condition would fit all files. The test
        // is repeated after folding, which may leave nothing.
        if (condition.text.isEmpty()) return false;
        QString nameScratch;
        QString textScratch;
        const QString& folded = NameKey::fold(condition.text, textScratch);
        if (folded.isEmpty()) return false;
        return NameKey::fold(item.name, nameScratch).contains(folded);
    }
    case Case::nameMatches: {
        const QRegularExpression& compiled = expression(condition.text);
        // A pattern that doesn't compile fits nothing. It may match anywhere in the name, so \d+
        // fits "scan12.pdf".
        return compiled.isValid() && compiled.match(item.name).hasMatch();
    }
    case Case::extensionIs: {
        const QString extension = item.pathExtension();
        // Only the rule's side is lowered here; the comparison relies on pathExtension() giving
        // lower case.
        for (const QString& entry : condition.extensions)
            if (entry.toLower() == extension) return true;
        return false;
    }
    case Case::kindIs: {
        // Asking a search that has nothing but the kind set keeps kinds the same here as in
        // searching.
        SearchQuery query;
        query.kinds = {condition.kind};
        return query.matches(item);
    }
    case Case::sizeOver:
        // Both size limits are strict: a file of exactly that size is neither over nor under.
        // Folders fit neither.
        return item.kind != FileItem::Kind::folder && item.size > condition.number;
    case Case::sizeUnder:
        return item.kind != FileItem::Kind::folder && item.size < condition.number;
    case Case::olderThanDays:
        // Strict as well: with 1 day, a file changed exactly 86400 seconds ago doesn't fit yet,
        // nor does one dated in the future.
        return now.secondsSince(item.modified) > double(condition.number) * 86400.0;
    case Case::downloadedFrom:
        if (condition.text.isEmpty()) return false;
        for (const QString& entry : facts.downloadedFrom)
            if (entry.contains(condition.text, Qt::CaseInsensitive)) return true;
        return false;
    case Case::hasTag:
        for (const QString& tag : facts.tags)
            if (sameIgnoringCase(tag, condition.text)) return true;
        return false;
    case Case::words:
        return testWords(condition.text, item, now, calendar);
    }
    return false;
}

bool Rule::matches(const Facts& facts, Date now) const {
    if (conditions.isEmpty()) return false;
    return matches(facts, now, SearchCalendar::current());
}

bool Rule::matches(const Facts& facts, Date now, const SearchCalendar& calendar) const {
    if (conditions.isEmpty()) return false;
    // Every condition is tested once, in order; no early exit.
    int holding = 0;
    for (const Condition& condition : conditions)
        if (test(condition, facts, now, calendar)) ++holding;
    // With two of three conditions holding, matchAll says no and the other mode says yes.
    return matchAll ? holding == conditions.size() : holding > 0;
}

} // namespace kestrove
