/*
 * Reads a short English sentence as a file command by using up its words. After the leading verb,
 * successive passes look for a delay, a grouping, a tag, a destination and a place, and each
 * removes the words it understood. What remains, less some filler words, becomes the search query
 * that picks the files, so the order of the passes decides which one gets a word. A delay or a
 * grouping can also replace the verb. The finished command then words itself for display, tests
 * items and names the folder an item is sorted into.
 */
#include "FileOps/Rules/PlainCommands.h"

#include "FileCore/FileTag.h"
#include "FileOps/Naming.h"
#include "FileOps/Rename/RenamePlan.h"

#include <QSet>

namespace kestrove {

namespace {

using Verb = PlainCommand::Verb;
using Grouping = PlainCommand::Grouping;

// A word in lower case with punctuation trimmed from both ends.
QString folded(const QString& word) {
    // Punctuation inside the word stays: "(PDFs)," becomes "pdfs" and "e.g." becomes "e.g". A word
    // made of nothing but punctuation becomes empty.
    qsizetype begin = 0;
    qsizetype end = word.size();
    while (begin < end && word[begin].isPunct())
        ++begin;
    while (end > begin && word[end - 1].isPunct())
        --end;
    return word.mid(begin, end - begin).toLower();
}


QString withoutQuotes(const QString& text) {
    // Straight and curly quotes are stripped from either end without checking that they pair, so a
    // lone opening quote goes too.
    static const QString quotes = QStringLiteral("\"\u201C\u201D'");
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && quotes.contains(text[begin]))
        ++begin;
    while (end > begin && quotes.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The words of a sentence, with their folded forms kept in step.
class Words {
public:
    // `m_folded` has one entry for each word, at the same index. Keywords are looked up in the
    // folded list, while text that is kept, such as a folder name, comes from the original words.
    explicit Words(QStringList words) : m_words(std::move(words)) {
        for (const QString& w : m_words)
            m_folded.append(folded(w));
    }
    qsizetype size() const { return m_words.size(); }
    bool isEmpty() const { return m_words.isEmpty(); }
    // Unlike `foldedAt`, this needs an index within range.
    const QString& at(qsizetype i) const { return m_words.at(i); }
    // The folded word at i; empty past the end.
    QString foldedAt(qsizetype i) const { return i >= 0 && i < m_folded.size() ? m_folded.at(i) : QString(); }
    // The index of the last word whose folded form is one of `keys`, or -1.
    qsizetype lastOf(std::initializer_list<const char*> keys) const {
        // Searches from the end, so a keyword inside the description loses to a later one. The
        // condition tests `i` before lowering it, which visits the last index down to 0 and
        // handles an empty list.
        for (qsizetype i = m_folded.size(); i-- > 0;)
            for (const char* key : keys)
                if (m_folded.at(i) == QLatin1String(key)) return i;
        return -1;
    }
    // Both lists are cut together; a cut in just one would make later indexes point at the wrong
    // words.
    void remove(qsizetype from, qsizetype count) {
        m_words.remove(from, count);
        m_folded.remove(from, count);
    }
    void removeFrom(qsizetype from) { remove(from, size() - from); }
    // Words keep their own case, but runs of spaces in the sentence come back as single ones.
    QString joined(qsizetype from) const { return m_words.mid(from).join(QLatin1Char(' ')); }
    const QStringList& all() const { return m_words; }

private:
    QStringList m_words;
    QStringList m_folded;
};

// An exact comparison against lower-case words, so callers pass text that is already lowered or
// folded.
bool isOneOf(const QString& word, std::initializer_list<const char*> list) {
    for (const char* w : list)
        if (word == QLatin1String(w)) return true;
    return false;
}

// Just 1 is singular; zero reads "0 files".
QString countPhrase(int64_t count) {
    return count == 1 ? QStringLiteral("1 file") : QString::number(count) + QStringLiteral(" files");
}

QString curly(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

} // namespace

// Keys are lower case, as `parse` lowers the first word before looking it up. "delete" and
// "remove" lead to the same verb as "trash", so they send files to the Trash.
const QHash<QString, Verb>& PlainCommand::verbs() {
    static const QHash<QString, Verb> table = {
        {QStringLiteral("move"), Verb::move},         {QStringLiteral("put"), Verb::move},
        {QStringLiteral("file"), Verb::move},         {QStringLiteral("send"), Verb::move},
        {QStringLiteral("copy"), Verb::copy},         {QStringLiteral("duplicate"), Verb::copy},
        {QStringLiteral("trash"), Verb::trash},       {QStringLiteral("delete"), Verb::trash},
        {QStringLiteral("remove"), Verb::trash},      {QStringLiteral("bin"), Verb::trash},
        {QStringLiteral("throw"), Verb::trash},       {QStringLiteral("tag"), Verb::tag},
        {QStringLiteral("label"), Verb::tag},         {QStringLiteral("mark"), Verb::tag},
        {QStringLiteral("organize"), Verb::organize}, {QStringLiteral("organise"), Verb::organize},
        {QStringLiteral("sort"), Verb::organize},     {QStringLiteral("tidy"), Verb::organize},
        {QStringLiteral("group"), Verb::organize},    {QStringLiteral("zip"), Verb::compress},
        {QStringLiteral("compress"), Verb::compress}, {QStringLiteral("archive"), Verb::compress},
        {QStringLiteral("expire"), Verb::expire},
    };
    return table;
}

// `parse` compares folded words with these and stores the match in `place`, so entries must stay
// single lower-case words.
const QStringList& PlainCommand::places() {
    static const QStringList list = {QStringLiteral("downloads"), QStringLiteral("desktop"),
                                     QStringLiteral("documents"), QStringLiteral("pictures"),
                                     QStringLiteral("movies"),    QStringLiteral("music"),
                                     QStringLiteral("home")};
    return list;
}

// Returns none when the first word isn't a known verb or when the verb lacks something it needs.
// For "move pdfs in downloads to Work", the destination pass takes "to Work", the place pass takes
// "in downloads", and "pdfs" is left as the query.
std::optional<PlainCommand> PlainCommand::parse(const QString& sentence, Date now,
                                                const SearchCalendar& calendar) {
    QStringList pieces;
    for (const QString& piece : sentence.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        pieces.append(piece);
    if (pieces.isEmpty()) return std::nullopt;
    const QString verbWord = pieces.first().toLower();
    // `verbs()` hands back the same static table on both calls, so the iterator can be compared
    // with its end.
    const auto verb = verbs().constFind(verbWord);
    if (verb == verbs().cend()) return std::nullopt;
    pieces.removeFirst();
    // "throw away old logs" has a two-word verb; without this, "away" would end up in the query.
    if (verbWord == QLatin1String("throw") && !pieces.isEmpty() &&
        pieces.first().toLower() == QLatin1String("away"))
        pieces.removeFirst();
    if (!pieces.isEmpty() && isOneOf(pieces.first().toLower(), {"all", "the", "my"})) pieces.removeFirst();

    PlainCommand command;
    command.verb = *verb;
    Words words(pieces);
    // Remembers that a delay was actually read, because the verb "expire" can also come straight
    // from the sentence without one.
    bool delayRead = false;

    // "after 30 days": a delay, which makes the command an expiry.
    if (command.verb == Verb::trash || command.verb == Verb::expire) {
        // Runs first, so a trash command with a delay has already become an expiry when the later
        // passes look at the verb.
        const qsizetype after = words.lastOf({"after"});
        if (after >= 0 && after + 1 < words.size()) {
            const QString first = words.foldedAt(after + 1);
            // The folded word is parsed, so punctuation around the number doesn't matter. "a" and
            // "one" count as 1, as in "after a week".
            std::optional<int64_t> number = Naming::parseInteger(first);
            if (!number && (first == QLatin1String("a") || first == QLatin1String("one"))) number = 1;
            // With no word behind the number the unit is days, so "after 30" means 30 days.
            const QString unitWord =
                after + 2 < words.size() ? words.foldedAt(after + 2) : QStringLiteral("days");
            // Units are matched by how they begin, which covers singular and plural. Months and
            // years have fixed lengths: "after 2 weeks" gives 14 days and "after 3 months" gives
            // 90.
            int64_t unit = 1;
            if (unitWord.startsWith(QLatin1String("week")))
                unit = 7;
            else if (unitWord.startsWith(QLatin1String("month")))
                unit = 30;
            else if (unitWord.startsWith(QLatin1String("year")))
                unit = 365;
            int64_t days = 0;
            // If the number is missing or the product overflows, nothing is cut and the verb
            // stays. A trash command then keeps the phrase as part of its query, while "expire" is
            // refused at the end.
            if (number && !__builtin_mul_overflow(*number, unit, &days)) {
                command.days = days;
                delayRead = true;
                words.removeFrom(after);
                command.verb = Verb::expire;
            }
        }
    }

    // "by month": a grouping, which makes the command an organize.
    bool grouped = false;
    // Applies to any verb, so "move photos into folders by month" turns into an organize command.
    if (const qsizetype by = words.lastOf({"by"}); by >= 0 && by + 1 < words.size()) {
        const QString word = words.foldedAt(by + 1);
        std::optional<Grouping> grouping;
        if (isOneOf(word, {"month", "months", "date"}))
            grouping = Grouping::month;
        else if (isOneOf(word, {"year", "years"}))
            grouping = Grouping::year;
        else if (isOneOf(word, {"kind", "type", "types", "kinds"}))
            grouping = Grouping::kind;
        // A word after "by" that names no grouping leaves the sentence untouched, and the phrase
        // can still be part of the query.
        if (grouping) {
            command.grouping = grouping;
            qsizetype cut = by;
            // Also takes the words leading up to "by". In "photos into folders by month", the cut
            // moves back over "folders" and "into", and "photos" remains.
            while (cut > 0 &&
                   isOneOf(words.foldedAt(cut - 1), {"into", "in", "folders", "folder", "to", "subfolders"}))
                --cut;
            words.removeFrom(cut);
            command.verb = Verb::organize;
            grouped = true;
        }
    }

    if (!grouped && command.verb == Verb::tag) {
        // Everything after the last "as" or "with" is the tag, so it may have several words: "tag
        // invoices as Paid late" gives "Paid late".
        const qsizetype as = words.lastOf({"as", "with"});
        if (as >= 0 && as + 1 < words.size()) {
            command.tag = withoutQuotes(words.joined(as + 1));
            words.removeFrom(as);
        } else if (!words.isEmpty()) {
            const QString last = words.at(words.size() - 1);
            // Without "as" or "with", the last word is taken as the tag if it is the name of a
            // standard one in any case. Any other last word stays in the query, and the command is
            // refused below for want of a tag.
            for (const FileTag& standard : FileTag::standard()) {
                if (standard.name.compare(last, Qt::CaseInsensitive) == 0) {
                    // Written with a capital first letter and the rest lowered, whatever case was
                    // typed.
                    command.tag = last.left(1).toUpper() + last.mid(1).toLower();
                    words.removeFrom(words.size() - 1);
                    break;
                }
            }
        }
    }

    if (!grouped &&
        (command.verb == Verb::move || command.verb == Verb::copy || command.verb == Verb::compress)) {
        // The last such word marks the destination, so "move letters to grandma to Archive" goes
        // to "Archive" and keeps "letters to grandma" as the description. One at the very end has
        // nothing behind it and is ignored.
        const qsizetype to = words.lastOf({"to", "into", "onto"});
        if (to >= 0 && to + 1 < words.size()) {
            QString destination = withoutQuotes(words.joined(to + 1));
            // Drops a lead-in, so "a new folder called Work" becomes "Work". The comparison
            // ignores case while the rest keeps its own. The prefixes are plain ASCII, so their
            // byte length is also the number of characters to remove.
            for (const char* prefix : {"the folder ", "a folder called ", "a folder named ", "folder ",
                                       "a new folder called ", "new folder "}) {
                if (destination.toLower().startsWith(QLatin1String(prefix)))
                    destination.remove(0, qsizetype(qstrlen(prefix)));
            }
            // The suffix is 7 characters with its space. "Work folder" becomes "Work", but a
            // destination that is just "folder" is kept.
            if (destination.toLower().endsWith(QLatin1String(" folder"))) destination.chop(7);
            command.destination = destination;
            words.removeFrom(to);
        }
    }

    // Places and scope.
    for (qsizetype i = 0; i < words.size();) {
        const QString word = words.foldedAt(i);
        if (isOneOf(word, {"in", "on", "from", "inside"})) {
            // Looking ahead needs no bounds checks of its own, because `foldedAt` gives an empty
            // string past the end and that matches no keyword.
            qsizetype j = i + 1;
            if (isOneOf(words.foldedAt(j), {"the", "my"})) ++j;
            const QString target = words.foldedAt(j);
            if (j < words.size() && places().contains(target)) {
                command.place = target;
                // "in my Downloads folder" is removed as four words. If several places are named,
                // the last one stands.
                const qsizetype end = words.foldedAt(j + 1) == QLatin1String("folder") ? j + 2 : j + 1;
                words.remove(i, end - i);
                continue;
            }
            // Dropped without setting anything; `place` keeps whatever it had.
            if (target == QLatin1String("this") && words.foldedAt(j + 1) == QLatin1String("folder")) {
                words.remove(i, j + 2 - i);
                continue;
            }
            if (target == QLatin1String("all") && words.foldedAt(j + 1) == QLatin1String("subfolders")) {
                command.deep = true;
                words.remove(i, j + 2 - i);
                continue;
            }
            // A preposition with no known place behind it stays, since it may belong to the
            // description, as in "from last week".
            ++i;
        } else if (word == QLatin1String("here")) {
            words.remove(i, 1);
        } else if (word == QLatin1String("recursively") || word == QLatin1String("everywhere")) {
            command.deep = true;
            words.remove(i, 1);
        } else if (word == QLatin1String("and") && words.foldedAt(i + 1) == QLatin1String("subfolders")) {
            command.deep = true;
            words.remove(i, 2);
        } else {
            ++i;
        }
    }

    QStringList which;
    // Filler words carry no search meaning. "trash everything" leaves nothing here, and the
    // resulting empty text is what `matches` relies on to take all files.
    for (const QString& w : words.all())
        if (!isOneOf(w.toLower(), {"files", "file", "everything", "items", "things", "stuff", "of", "that",
                                   "are", "is", "which"}))
            which.append(w);
    command.which = which.join(QLatin1Char(' '));
    command.query = SearchQuery::parse(command.which, now, calendar);

    // Requirements are checked last, when all passes have had their chance. Compress isn't listed
    // because it can do without a destination.
    if ((command.verb == Verb::move || command.verb == Verb::copy) && !command.destination)
        return std::nullopt;
    // A tag can be present and still empty, when the text after "as" was nothing but quotes.
    if (command.verb == Verb::tag && (!command.tag || command.tag->isEmpty())) return std::nullopt;
    if (command.verb == Verb::expire && !delayRead) return std::nullopt;
    return command;
}

// The count comes from the caller; nothing is searched here. Missing fields fall back to an empty
// text or zero, so describing an incomplete command is still possible.
QString PlainCommand::describe(int64_t count) const {
    const QString files = countPhrase(count);
    switch (verb) {
    case Verb::move:
        return QStringLiteral("Move ") + files + QStringLiteral(" into ") +
               curly(destination.value_or(QString()));
    case Verb::copy:
        return QStringLiteral("Copy ") + files + QStringLiteral(" into ") +
               curly(destination.value_or(QString()));
    case Verb::trash:
        return QStringLiteral("Move ") + files + QStringLiteral(" to the Trash");
    case Verb::tag:
        return QStringLiteral("Tag ") + files + QLatin1Char(' ') + curly(tag.value_or(QString()));
    case Verb::organize:
        // "kind" is also the wording when no grouping was read, as in plain "tidy downloads".
        // `folderFor` falls through to kinds in the same case, and the two have to agree.
        return QStringLiteral("Put ") + files + QStringLiteral(" into folders by ") +
               (grouping == Grouping::month  ? QStringLiteral("month")
                : grouping == Grouping::year ? QStringLiteral("year")
                                             : QStringLiteral("kind"));
    case Verb::compress:
        // The ending is added for display: destination "Photos" is shown as "Photos.zip", while
        // the field itself is unchanged.
        return QStringLiteral("Compress ") + files + QStringLiteral(" into ") +
               (destination ? curly(*destination + QStringLiteral(".zip")) : QStringLiteral("one zip file"));
    case Verb::expire: {
        const int64_t n = days.value_or(0);
        return QStringLiteral("Move ") + files + QStringLiteral(" to the Trash in ") + QString::number(n) +
               (n == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
    }
    }
    return {};
}

bool PlainCommand::matches(const FileItem& item) const {
    // Folders take part only when the query asks for folders and no other kind. "trash everything"
    // therefore leaves subfolders alone.
    const bool considered = item.kind == FileItem::Kind::file ||
                            (item.kind == FileItem::Kind::folder &&
                             query.kinds == QList<SearchQuery::Kind>{SearchQuery::Kind::folder});
    if (!considered) return false;
    // An empty query is answered here, so all considered items match it without asking the query.
    return query.isEmpty() || query.matches(item);
}

std::optional<QString> PlainCommand::folderFor(const FileItem& item, const SearchCalendar& calendar) const {
    // Month folders are named like "2024-03", which sorts by date. The calendar's time zone
    // decides the month for a file modified close to midnight on its last day.
    if (grouping == Grouping::month)
        return RenamePlan::dateText(item.modified, QStringLiteral("yyyy-MM"), calendar.timeZone);
    if (grouping == Grouping::year) return QString::number(calendar.yearAndMonth(item.modified).first);
    // `kindFolder` is supplied from outside `parse`; while it is unset, there is no folder to
    // offer.
    if (!kindFolder) return std::nullopt;
    return kindFolder(item.name);
}

} // namespace kestrove
