/*
 * Turns a typed search phrase into a SearchQuery by matching word patterns from left to right.
 * parse lowers and splits the text, then a one-use Parser walks the tokens: step tries its
 * readings in a fixed order, and the first that fits writes to the shared m_query and reports how
 * many tokens it took. A reading that returns 0 has written nothing, so the next one can start at
 * the same token. A token that no reading claims becomes a name word unless it is filler. Date
 * phrases are worked out by the calendar passed in, from one fixed now, and the word tables serve
 * both the parser and the static helpers.
 */
#include "FileCore/Search/SearchQuery.h"

#include "FileCore/WordSet.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace kestrove {

namespace {

using Unit = SearchCalendar::Unit;
using Kind = SearchQuery::Kind;

// The language's word tables: fixed, made once on first use (a function-local
// static is made once even when several threads ask at the same time).
struct Tables {
    QHash<QString, Kind> kindWords;
    QHash<QString, QStringList> namedTypes;
    QSet<QString> knownExtensions;
    // Known extensions that also read as ordinary words. Bare, they are not taken as extensions:
    // "key" stays a name word, while ".key" and "kind:key" still ask for the extension.
    QSet<QString> wordLikeExtensions;
    QSet<QString> bareSources;
    // Dropped only after the readings in step have failed, so a filler word can still do work
    // inside a phrase: "a" counts as 1 in "older than a week", and "in" leads "in march".
    QSet<QString> filler;
    QSet<QString> downloadWords;
    QSet<QString> contentsWords;
    QHash<QString, int> numberWords;
    QHash<QString, int> months;
    QSet<QString> monthPrepositions;
    // Singular forms only, for a unit that directly follows "this", "last" or "past". Plurals need
    // a count and go through countUnits.
    QHash<QString, Unit> periodUnits;
    // The one unit table with hours: "last 3 hours" is a period, while ages and unopened spans
    // take days or longer.
    QHash<QString, Unit> countUnits;
    QHash<QString, Unit> ageUnits;
    QHash<QString, Unit> spanUnits;
    QSet<QString> overWords;
    QSet<QString> underWords;
    QHash<QString, int64_t> sizeUnits;
    QSet<QString> neverWords;
    QSet<QString> negations;
    QSet<QString> openVerbs;
    QList<QStringList> leadPhrases;
    QList<QStringList> vaguePhrases;

    Tables() {
        // The words are written in lower case because parse lowers the text before any lookup; an
        // entry with a capital would not match.
        const auto kind = [this](Kind k, std::initializer_list<const char*> words) {
            for (const char* w : words)
                kindWords.insert(QString::fromLatin1(w), k);
        };
        kind(Kind::image, {"image", "images", "photo", "photos", "picture", "pictures", "pic", "pics"});
        kind(Kind::video, {"video", "videos", "movie", "movies", "film", "films"});
        kind(Kind::audio, {"audio", "music", "song", "songs", "sound", "sounds"});
        kind(Kind::pdf, {"pdf", "pdfs"});
        kind(Kind::document, {"doc", "docs", "document", "documents"});
        kind(Kind::presentation, {"presentation", "presentations", "slides", "deck", "decks"});
        kind(Kind::spreadsheet, {"spreadsheet", "spreadsheets", "sheet", "sheets"});
        kind(Kind::text, {"text", "texts", "note", "notes"});
        kind(Kind::code, {"code", "source", "script", "scripts"});
        kind(Kind::archive, {"archive", "archives", "zip", "zips"});
        kind(Kind::app, {"app", "apps", "application", "applications"});
        kind(Kind::folder, {"folder", "folders", "directory", "directories"});
        kind(Kind::screenshot, {"screenshot", "screenshots"});

        // Each word of a group gets the whole extension list, so "jpg" asks for both jpg and jpeg.
        const auto named = [this](std::initializer_list<const char*> words,
                                  std::initializer_list<const char*> extensions) {
            QStringList list;
            for (const char* e : extensions)
                list.append(QString::fromLatin1(e));
            for (const char* w : words)
                namedTypes.insert(QString::fromLatin1(w), list);
        };
        named({"excel"}, {"xls", "xlsx"});
        named({"powerpoint"}, {"ppt", "pptx"});
        named({"installer", "installers"}, {"dmg", "pkg", "exe", "msi"});
        named({"ebook", "ebooks"}, {"epub", "mobi"});
        named({"jpeg", "jpegs", "jpg", "jpgs"}, {"jpg", "jpeg"});
        named({"heic"}, {"heic", "heif"});
        named({"tiff", "tif"}, {"tif", "tiff"});

        // Some entries, such as pdf and zip, are also kind words. step checks kinds first, so
        // there they give a kind; bareExtension looks only at the extension tables and gives the
        // extension.
        knownExtensions = wordSet({
            // pictures
            "jpg",
            "jpeg",
            "png",
            "heic",
            "heif",
            "gif",
            "webp",
            "tif",
            "tiff",
            "bmp",
            "avif",
            "svg",
            "raw",
            "dng",
            "cr2",
            "cr3",
            "nef",
            "arw",
            "orf",
            "rw2",
            "raf",
            "psd",
            "ico",
            "jxl",
            // videos
            "mp4",
            "mov",
            "m4v",
            "mkv",
            "avi",
            "webm",
            "wmv",
            "flv",
            "mpg",
            "mpeg",
            "3gp",
            "mts",
            "m2ts",
            // music
            "mp3",
            "m4a",
            "aac",
            "wav",
            "flac",
            "aiff",
            "aif",
            "ogg",
            "opus",
            "wma",
            "alac",
            "mid",
            "midi",
            // documents
            "pdf",
            "doc",
            "docx",
            "xls",
            "xlsx",
            "ppt",
            "pptx",
            "pages",
            "numbers",
            "key",
            "txt",
            "rtf",
            "rtfd",
            "md",
            "csv",
            "tsv",
            "odt",
            "ods",
            "odp",
            "epub",
            "mobi",
            "json",
            "xml",
            "html",
            "htm",
            // archives
            "zip",
            "rar",
            "7z",
            "tar",
            "gz",
            "tgz",
            "bz2",
            "xz",
            "zst",
            "dmg",
            "pkg",
            "iso",
            "exe",
            "msi",
            "cab",
        });
        wordLikeExtensions = wordSet({"key", "pages", "numbers", "raw", "md", "mid", "ico", "cab", "htm"});
        bareSources = wordSet({"gmail",    "slack",     "github",     "gitlab",  "chatgpt", "claude",
                               "whatsapp", "telegram",  "discord",    "dropbox", "airdrop", "outlook",
                               "onedrive", "icloud",    "wetransfer", "figma",   "canva",   "linkedin",
                               "facebook", "instagram", "reddit",     "youtube"});
        filler = wordSet({"from", "in",   "of",  "the",  "a",        "an",      "and",     "files", "file",
                          "with", "that", "are", "is",   "modified", "changed", "created", "made",  "all",
                          "my",   "show", "me",  "find", "i",        "saved",   "added"});
        downloadWords = wordSet({"download", "downloads", "downloaded"});
        contentsWords = wordSet({"containing", "contains", "inside"});

        const std::pair<const char*, int> numbers[] = {
            {"a", 1},   {"an", 1},    {"one", 1},   {"two", 2},  {"three", 3}, {"four", 4},   {"five", 5},
            {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10},  {"couple", 2}, {"few", 3}};
        for (const auto& [w, n] : numbers)
            numberWords.insert(QString::fromLatin1(w), n);
        const std::pair<const char*, int> monthNames[] = {
            {"january", 1},   {"february", 2},  {"march", 3},  {"april", 4},     {"may", 5},
            {"june", 6},      {"july", 7},      {"august", 8}, {"september", 9}, {"october", 10},
            {"november", 11}, {"december", 12}, {"jan", 1},    {"feb", 2},       {"mar", 3},
            {"apr", 4},       {"jun", 6},       {"jul", 7},    {"aug", 8},       {"sep", 9},
            {"sept", 9},      {"oct", 10},      {"nov", 11},   {"dec", 12}};
        for (const auto& [w, m] : monthNames)
            months.insert(QString::fromLatin1(w), m);
        // "from" is shared with download sources. It reaches the month reading only when
        // sourceAfterFrom has found no source.
        monthPrepositions = wordSet({"in", "during", "of", "from"});

        const auto units = [](std::initializer_list<std::pair<const char*, Unit>> list) {
            QHash<QString, Unit> hash;
            for (const auto& [w, u] : list)
                hash.insert(QString::fromLatin1(w), u);
            return hash;
        };
        periodUnits =
            units({{"week", Unit::week}, {"month", Unit::month}, {"year", Unit::year}, {"day", Unit::day}});
        countUnits = units({{"day", Unit::day},
                            {"days", Unit::day},
                            {"week", Unit::week},
                            {"weeks", Unit::week},
                            {"month", Unit::month},
                            {"months", Unit::month},
                            {"year", Unit::year},
                            {"years", Unit::year},
                            {"hours", Unit::hour},
                            {"hour", Unit::hour}});
        ageUnits = units({{"day", Unit::day},
                          {"days", Unit::day},
                          {"week", Unit::week},
                          {"weeks", Unit::week},
                          {"month", Unit::month},
                          {"months", Unit::month},
                          {"year", Unit::year},
                          {"years", Unit::year}});
        spanUnits = ageUnits;

        // The signs can be looked up like words because parse puts spaces around them: ">5mb"
        // arrives as ">" and "5mb".
        overWords = wordSet({"over", ">", "bigger", "larger", "above", "more"});
        underWords = wordSet({"under", "<", "smaller", "below", "less"});
        // Decimal factors: a kb is 1000 bytes, not 1024, and a gb is 1,000,000,000. Single letters
        // count too, so "5m" is 5,000,000 bytes.
        const std::pair<const char*, int64_t> sizes[] = {{"b", 1},
                                                         {"byte", 1},
                                                         {"bytes", 1},
                                                         {"k", 1000},
                                                         {"kb", 1000},
                                                         {"m", 1000000},
                                                         {"mb", 1000000},
                                                         {"meg", 1000000},
                                                         {"megs", 1000000},
                                                         {"g", 1000000000},
                                                         {"gb", 1000000000},
                                                         {"gig", 1000000000},
                                                         {"gigs", 1000000000},
                                                         {"t", 1000000000000},
                                                         {"tb", 1000000000000}};
        for (const auto& [w, f] : sizes)
            sizeUnits.insert(QString::fromLatin1(w), f);

        // These carry the whole "not opened" meaning in one word, so no negation and verb have to
        // follow.
        neverWords = wordSet({"unopened", "unused", "untouched"});
        // Contractions are listed with the plain apostrophe, without one and with the typographic
        // U+2019, since lookup compares the exact characters.
        negations = wordSet({"not", "never", "haven't", "havent", "hasn't", "hasnt", "didn't", "didnt",
                             "haven\u2019t", "hasn\u2019t", "didn\u2019t"});
        openVerbs = wordSet({"opened", "open", "used", "touched", "accessed", "viewed"});
        // Order matters, because notOpened stops at the first phrase that fits: longer phrases
        // must stand before their own beginnings. With "in" ahead of "in over", the text "in over
        // 2 years" would match "in" alone, and "over" would then fail to read as a count.
        for (const char* phrase :
             {"in the last", "in the past", "for the last", "for the past", "in more than", "for more than",
              "in over", "for over", "in", "for", "within", "over", "since", "before"})
            leadPhrases.append(QString::fromLatin1(phrase).split(u' '));
        // "long time" needs its own entry beside "a long time", since matching starts at one fixed
        // position and cannot skip a missing "a".
        for (const char* phrase : {"a long time", "long time", "a while", "ages", "recently", "lately"})
            vaguePhrases.append(QString::fromLatin1(phrase).split(u' '));
    }
};

// The reference stays good after the call, which is why Parser can hold it as a member.
const Tables& tables() {
    static const Tables t;
    return t;
}

// A whole decimal number: an optional sign, then ASCII digits only. None when
// it doesn't read or doesn't fit.
std::optional<int64_t> integerOf(const QString& token) {
    qsizetype i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
        negative = token[i] == u'-';
        ++i;
    }
    // An empty token or a lone sign has no digits, so it is no number.
    if (i == token.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < token.size(); ++i) {
        const char16_t c = token[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        // Checked before the multiplication, so value * 10 + 9 cannot overflow. The bound is
        // slightly strict: the last few values below the 64-bit maximum are refused as well.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

// A letter, a number or a mark that belongs to the character before it.
bool isLetterOrDigitAfterDot(char32_t c, bool first) {
    if (QChar::isLetterOrNumber(c)) return true;
    // A mark needs a character to attach to, and right after the dot there is none.
    if (first) return false;
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining ||
           cat == QChar::Mark_Enclosing;
}

// Accepts extensions that are in no table, such as ".blend". A lone "." is too short, and
// ".tar.gz" fails at its second dot.
bool isDottedExtension(const QString& token) {
    if (token.size() < 2 || !token.startsWith(u'.')) return false;
    bool first = true;
    // Goes by whole code points, so a character stored as a surrogate pair is tested once and not
    // as two halves.
    for (char32_t c : QStringView(token).mid(1).toUcs4()) {
        if (!isLetterOrDigitAfterDot(c, first)) return false;
        first = false;
    }
    return true;
}

// Keeps the place of the first mention: "jpeg heic jpg" gives jpg, jpeg, heic, heif, with nothing
// added for the last word.
void appendOnce(QStringList& list, const QString& value) {
    if (!list.contains(value)) list.append(value);
}

// Good for one run over one token list. It keeps only a reference to the calendar, which must
// outlive it, and each reading looks ahead from m_pos without moving it; only run advances.
class Parser {
public:
    Parser(QStringList tokens, Date now, const SearchCalendar& calendar)
        : m_tokens(std::move(tokens)), m_now(now), m_calendar(calendar), m_t(tables()) {}

    SearchQuery run() {
        while (m_pos < m_tokens.size()) {
            // step must give at least 1, or this loop would not end. Its last line returns 1 for a
            // token that nothing else took.
            const qsizetype used = step();
            m_pos += used;
        }
        // Moves the result out, so run is not to be called a second time on the same object.
        return std::move(m_query);
    }

private:
    // Offsets count from the current token. One that falls outside the list gives none, so the
    // readings can look ahead near the end of the text without checks of their own.
    std::optional<QString> at(qsizetype k) const {
        const qsizetype i = m_pos + k;
        if (i < 0 || i >= m_tokens.size()) return std::nullopt;
        return m_tokens[i];
    }
    bool is(qsizetype k, QLatin1StringView word) const {
        const qsizetype i = m_pos + k;
        return i < m_tokens.size() && m_tokens[i] == word;
    }

    // Reads what starts at the current token and gives the tokens used.
    qsizetype step() {
        const QString& token = m_tokens[m_pos];
        // Quotes come first so that the words inside are not read as kinds, dates or sizes: "last
        // year" in quotes is searched as a name.
        if (token.startsWith(u'"')) return quoted();
        // Must run before the date readings, because its tail uses the same words. In "unopened
        // since 2020" it takes all three tokens; left to sinceOrAfter, "since 2020" would set from
        // instead of openedBefore.
        if (const auto read = SearchQuery::notOpened([this](int k) { return at(k); }, m_now, m_calendar)) {
            m_query.openedBefore = read->date;
            return read->used;
        }
        if (token == u"from")
            if (const qsizetype used = sourceAfterFrom()) return used;
        // The lookup may be unset or may not know the name. The token then falls through to the
        // later readings and can end up as a name word.
        if (m_t.bareSources.contains(token) && DownloadSourceServices::named)
            if (std::optional<DownloadSource> s = DownloadSourceServices::named(token)) {
                m_query.source = std::move(s);
                return 1;
            }
        if (m_t.downloadWords.contains(token)) {
            m_query.downloads = true;
            return 1;
        }
        if (token.startsWith(kindPrefix))
            if (const qsizetype used = kindForm(token)) return used;
        // Kinds and named types go before bare extensions: "jpeg" adds jpg and jpeg here, where
        // bareExtension would give jpeg alone, and "doc" asks for the document kind rather than
        // the one extension.
        if (kindWord(token)) return 1;
        if (const std::optional<QString> e = SearchQuery::bareExtension(token)) {
            appendOnce(m_query.extensions, *e);
            return 1;
        }
        if (isDottedExtension(token)) {
            m_query.extensions.append(token.mid(1));
            return 1;
        }
        if (m_t.contentsWords.contains(token)) {
            m_query.contents = true;
            return 1;
        }
        // From here on a reading may take several tokens. An unfinished phrase gives 0, so "last
        // report" leaves both "last" and "report" as name words.
        if (const qsizetype used = dayWord(token)) return used;
        if (const qsizetype used = period(token)) return used;
        if (const qsizetype used = olderOrBefore(token)) return used;
        if (const qsizetype used = sinceOrAfter(token)) return used;
        if (const qsizetype used = month(token)) return used;
        if (const qsizetype used = sizePhrase(token)) return used;
        if (const qsizetype used = standaloneYear(token)) return used;
        if (!m_t.filler.contains(token)) m_query.words.append(token);
        return 1;
    }

    static constexpr QLatin1StringView kindPrefix{"kind:"};

    // A word of the kind table or a named type: adds what it names.
    bool kindWord(const QString& word) {
        if (const auto kind = m_t.kindWords.constFind(word); kind != m_t.kindWords.cend()) {
            if (!m_query.kinds.contains(*kind)) m_query.kinds.append(*kind);
            return true;
        }
        if (const auto named = m_t.namedTypes.constFind(word); named != m_t.namedTypes.cend()) {
            for (const QString& e : *named)
                appendOnce(m_query.extensions, e);
            return true;
        }
        return false;
    }

    // "kind:pdf", "kind: pdf": the same words as the bare form, or an
    // extension (there even one that reads as a word, "kind:key"). Anything
    // else is no kind: the token stays a name word.
    qsizetype kindForm(const QString& token) {
        QString word = token.mid(kindPrefix.size());
        qsizetype used = 1;
        // A space after the colon puts the word in the next token, so both are used up. With
        // nothing after it, "kind:" is no form at all.
        if (word.isEmpty()) {
            const std::optional<QString> next = at(1);
            if (!next) return 0;
            word = *next;
            used = 2;
        }
        // Lets "kind:.pdf" mean the same as "kind:pdf", since the tables hold no dots.
        if (word.startsWith(u'.')) word.remove(0, 1);
        if (kindWord(word)) return used;
        if (const std::optional<QString> e = SearchQuery::bareExtension(word)) {
            appendOnce(m_query.extensions, *e);
            return used;
        }
        if (m_t.knownExtensions.contains(word)) {
            appendOnce(m_query.extensions, word);
            return used;
        }
        return 0;
    }

    // A phrase between double-quote characters is one name word; an open
    // quote runs to the end of the text.
    qsizetype quoted() {
        // parse has already split the phrase, so it is put back together here: "tax and report"
        // with quotes around the two words tax report arrives as two tokens, is joined with one
        // space, and gives one name word for two tokens used. Commas and repeated spaces inside
        // the quotes therefore come back as a single space.
        QStringList parts{m_tokens[m_pos].mid(1)};
        qsizetype last = m_pos;
        while (!parts.last().endsWith(u'"') && last < m_tokens.size() - 1) {
            ++last;
            parts.append(m_tokens[last]);
        }
        QString word = parts.join(u' ');
        qsizetype begin = 0;
        qsizetype end = word.size();
        while (begin < end && word[begin] == u'"')
            ++begin;
        while (end > begin && word[end - 1] == u'"')
            --end;
        m_query.words.append(word.mid(begin, end - begin));
        return last - m_pos + 1;
    }

    // Takes "from" plus a known source name or a host. On 0 the "from" is still free to lead a
    // month, as in "from march 2023", or to be dropped as filler.
    qsizetype sourceAfterFrom() {
        using S = DownloadSourceServices;
        const std::optional<QString> next = at(1);
        if (!next) return 0;
        // The service functions are tested before each use because they can be unset; a missing
        // one only narrows what can be recognised.
        if (S::named) {
            // Two words are tried before one, so a two-word name is not cut short when its first
            // word is a name too.
            if (const std::optional<QString> second = at(2))
                if (std::optional<DownloadSource> s = S::named(*next + u' ' + *second)) {
                    m_query.source = std::move(s);
                    return 3;
                }
            if (std::optional<DownloadSource> s = S::named(*next)) {
                m_query.source = std::move(s);
                return 2;
            }
        }
        // A word with a leading dot is an extension, not a host, and is left for the next step to
        // read.
        if (next->startsWith(u'.') || !S::host) return 0;
        const std::optional<QString> host = S::host(QStringLiteral("https://") + *next);
        if (!host) return 0;
        std::optional<DownloadSource> source;
        if (S::classify) source = S::classify(QStringLiteral("https://") + *host, std::nullopt, std::nullopt);
        // A host that nothing classifies still counts as a source, described by its site. This
        // also covers the case where classify is unset.
        if (!source) {
            if (!S::site) return 0;
            const QString site = S::site(*host);
            source = DownloadSource{site, site, false};
        }
        m_query.source = std::move(source);
        return 2;
    }

    // "today" sets only a start, so the end stays open. "yesterday" sets both ends: from the start
    // of the previous day until the start of today.
    qsizetype dayWord(const QString& token) {
        if (token == u"today") {
            m_query.from = m_calendar.startOfDay(m_now);
            return 1;
        }
        if (token == u"yesterday") {
            const std::optional<Date> today = m_calendar.startOfDay(m_now);
            m_query.from = today ? m_calendar.adding(Unit::day, -1, *today) : std::nullopt;
            m_query.until = today;
            return 1;
        }
        return 0;
    }

    // Reads "this week", "last month", "past year" and counted forms such as "last 3 days". "last"
    // means the whole previous calendar unit, while "past" reaches back one unit from now.
    qsizetype period(const QString& token) {
        const bool isThis = token == u"this";
        const bool isLast = token == u"last";
        const bool isPast = token == u"past";
        if (!isThis && !isLast && !isPast) return 0;
        const std::optional<QString> next = at(1);
        if (!next) return 0;
        if (const auto unit = m_t.periodUnits.constFind(*next); unit != m_t.periodUnits.cend()) {
            if (isThis) {
                const auto interval = m_calendar.interval(*unit, m_now);
                m_query.from = interval ? std::optional<Date>(interval->first) : std::nullopt;
                return 2;
            }
            // Step back one unit first, then take the unit around that day. On 15 March, "last
            // month" goes to 15 February and gives all of February; "past month" starts at 15
            // February itself and has no end.
            const std::optional<Date> before = m_calendar.adding(*unit, -1, m_now);
            const auto interval = before ? m_calendar.interval(*unit, *before) : std::nullopt;
            // The phrase was understood even if the calendar cannot work it out, so its words are
            // used up without setting a range and do not turn into name words.
            if (!interval) return 2;
            if (isLast) {
                m_query.from = interval->first;
                m_query.until = interval->second;
            } else {
                m_query.from = before;
            }
            return 2;
        }
        // No plain unit followed, so try a count and a unit: in "last few days" few is 3, and from
        // becomes three days before now. Three tokens are used.
        const std::optional<int> n = SearchQuery::count(next);
        const std::optional<QString> unitWord = at(2);
        if (!n || !unitWord) return 0;
        const auto unit = m_t.countUnits.constFind(*unitWord);
        if (unit == m_t.countUnits.cend()) return 0;
        m_query.from = m_calendar.adding(*unit, -*n, m_now);
        return 3;
    }

    // Sets only until, so it can be combined with a start from another phrase: "since 2020 before
    // 2022" covers 2020 and 2021.
    qsizetype olderOrBefore(const QString& token) {
        const bool isBefore = token == u"before";
        if (!isBefore && token != u"older") return 0;
        if (is(1, QLatin1StringView("than"))) {
            const std::optional<int> n = SearchQuery::count(at(2));
            const std::optional<QString> unitWord = at(3);
            if (n && unitWord)
                if (const auto unit = m_t.ageUnits.constFind(*unitWord); unit != m_t.ageUnits.cend()) {
                    m_query.until = m_calendar.adding(*unit, -*n, m_now);
                    return 4;
                }
        }
        // A year works only with "before", and the limit is 1 January of that year. "older"
        // without a readable age gives 0 and stays a name word.
        if (isBefore)
            if (const std::optional<int> y = SearchQuery::year(at(1))) {
                m_query.until = m_calendar.date(*y, 1, 1);
                return 2;
            }
        return 0;
    }

    qsizetype sinceOrAfter(const QString& token) {
        const bool isAfter = token == u"after";
        if (!isAfter && token != u"since") return 0;
        const std::optional<int> y = SearchQuery::year(at(1));
        if (!y) return 0;
        // "since 2020" includes that year and starts at 1 January 2020; "after 2020" leaves it out
        // and starts at 1 January 2021.
        m_query.from = m_calendar.date(*y + (isAfter ? 1 : 0), 1, 1);
        return 2;
    }

    qsizetype month(const QString& token) {
        // q is 1 when a preposition stands before the month name, and shifts the offsets that
        // follow.
        const qsizetype q = m_t.monthPrepositions.contains(token) ? 1 : 0;
        const std::optional<QString> name = at(q);
        if (!name) return 0;
        const auto m = m_t.months.constFind(*name);
        if (m == m_t.months.cend()) return 0;
        const std::optional<int> y = SearchQuery::year(at(q + 1));
        // A month name alone is too likely an ordinary word, "may" or "march" for example. It
        // needs a preposition before it or a year after it.
        if (!y && q == 0) return 0;
        int year;
        if (y) {
            year = *y;
        } else {
            const auto [currentYear, currentMonth] = m_calendar.yearAndMonth(m_now);
            // Without a year the latest such month that has begun is meant. In February 2024 "in
            // march" is March 2023; in May 2024 it is March 2024. The current month counts as this
            // year's.
            year = *m > currentMonth ? currentYear - 1 : currentYear;
        }
        const std::optional<Date> start = m_calendar.date(year, *m, 1);
        if (!start) return 0;
        m_query.from = start;
        // The first day of the next month, which also carries December over into the new year.
        m_query.until = m_calendar.adding(Unit::month, 1, *start);
        return q + 1 + (y ? 1 : 0);
    }

    qsizetype sizePhrase(const QString& token) {
        const bool over = m_t.overWords.contains(token);
        if (!over && !m_t.underWords.contains(token)) return 0;
        // "than" is optional: "over 5 mb" has its number at offset 1, "more than 5 mb" at offset
        // 2. The latter uses four tokens, two here and two in the size.
        const qsizetype s = is(1, QLatin1StringView("than")) ? 2 : 1;
        const std::optional<SearchQuery::SizeRead> read = SearchQuery::size(m_pos + s, m_tokens);
        // Without a size behind it, a word such as "over" or "more" is no limit and goes on as an
        // ordinary token.
        if (!read) return 0;
        (over ? m_query.minSize : m_query.maxSize) = read->bytes;
        return s + read->used;
    }

    // Gets only years that no earlier phrase has taken, since "march 2023" or "before 2020" use up
    // theirs. The range runs from 1 January to 1 January of the next year.
    qsizetype standaloneYear(const QString& token) {
        if (token.size() != 4) return 0;
        const std::optional<int64_t> y = integerOf(token);
        if (!y || *y < 1990 || *y > 2100) return 0;
        const std::optional<Date> start = m_calendar.date(int(*y), 1, 1);
        if (!start) return 0;
        m_query.from = start;
        m_query.until = m_calendar.date(int(*y) + 1, 1, 1);
        return 1;
    }

    // Not changed during the run, so the reference to the current token that step hands to the
    // readings stays valid.
    QStringList m_tokens;
    Date m_now;
    const SearchCalendar& m_calendar;
    const Tables& m_t;
    qsizetype m_pos = 0;
    SearchQuery m_query;
};

} // namespace

SearchQuery SearchQuery::parse(const QString& text, Date now, const SearchCalendar& calendar) {
    QString lowered = text.toLower();
    // Makes each sign a token of its own, so "photos>5mb" splits into "photos", ">" and "5mb". It
    // must happen before the split below.
    lowered.replace(u'>', QStringLiteral(" > "));
    lowered.replace(u'<', QStringLiteral(" < "));
    QStringList tokens;
    qsizetype start = 0;
    // Runs one index past the end so that the last token is closed like the others. Empty
    // stretches between separators give no token, and empty text gives an empty query.
    for (qsizetype i = 0; i <= lowered.size(); ++i) {
        if (i < lowered.size() && lowered[i] != u' ' && lowered[i] != u',') continue;
        if (i > start) tokens.append(lowered.mid(start, i - start));
        start = i + 1;
    }
    return Parser(std::move(tokens), now, calendar).run();
}

std::optional<QString> SearchQuery::bareExtension(const QString& token) {
    const Tables& t = tables();
    if (t.knownExtensions.contains(token)) {
        if (t.wordLikeExtensions.contains(token)) return std::nullopt;
        return token;
    }
    // Also takes a plural: "mp3s" gives mp3. "keys" gives none, because its singular reads as a
    // word. The length check keeps at least two characters after the "s" is cut.
    if (token.size() > 2 && token.endsWith(u's')) {
        const QString rest = token.chopped(1);
        if (t.knownExtensions.contains(rest) && !t.wordLikeExtensions.contains(rest)) return rest;
    }
    return std::nullopt;
}

// Takes digits or a number word: "3", "a" for 1, "couple" for 2.
std::optional<int> SearchQuery::count(const std::optional<QString>& token) {
    if (!token) return std::nullopt;
    if (const std::optional<int64_t> n = integerOf(*token)) {
        // The range makes the narrowing to int harmless and lets callers negate the result. "0" or
        // "-2" goes on to the number words, which do not hold it, and gives none.
        if (*n >= 1 && *n <= 9999) return int(*n);
    }
    const Tables& t = tables();
    if (const auto w = t.numberWords.constFind(*token); w != t.numberWords.cend()) return *w;
    return std::nullopt;
}

// Exactly four characters, so "+199" has room for three digits only and falls below the range.
std::optional<int> SearchQuery::year(const std::optional<QString>& token) {
    if (!token || token->size() != 4) return std::nullopt;
    const std::optional<int64_t> y = integerOf(*token);
    if (!y || *y < 1990 || *y > 2099) return std::nullopt;
    return int(*y);
}

// Reads a size at an absolute index into the list, not an offset from the parser's position.
// "1.5gb" is one token and gives 1,500,000,000; "10 mb" uses two.
std::optional<SearchQuery::SizeRead> SearchQuery::size(qsizetype at, const QStringList& tokens) {
    if (at < 0 || at >= tokens.size()) return std::nullopt;
    const QString& token = tokens[at];
    // The leading run of numerals and dots, then the unit.
    const QList<uint> scalars = QStringView(token).toUcs4();
    qsizetype run = 0;
    qsizetype runUnits = 0; // UTF-16 length of the run
    // Collects numerals of any script, so that one outside ASCII is turned down below instead of
    // being taken for the start of a unit.
    while (run < scalars.size() && (QChar::isNumber(char32_t(scalars[run])) || scalars[run] == u'.')) {
        runUnits += QChar::requiresSurrogates(char32_t(scalars[run])) ? 2 : 1;
        ++run;
    }
    // Only ASCII digits with at most one dot read as a decimal number.
    QByteArray number;
    int dots = 0;
    bool digits = false;
    for (qsizetype i = 0; i < run; ++i) {
        const uint c = scalars[i];
        if (c == u'.') {
            ++dots;
        } else if (c >= u'0' && c <= u'9') {
            digits = true;
        } else {
            return std::nullopt;
        }
        number.append(char(c));
    }
    // Refuses a lone "." and "1.2.3", but lets ".5gb" through as 500,000,000 bytes.
    if (!digits || dots > 1) return std::nullopt;
    const double value = std::strtod(number.constData(), nullptr);
    const QString unit = token.mid(runUnits);
    const Tables& t = tables();
    double factor = 1000000.0; // a bare number means megabytes
    int used = 1;
    if (!unit.isEmpty()) {
        const auto f = t.sizeUnits.constFind(unit);
        // Letters attached to the number must be a known unit: "5th" is no size, rather than 5
        // megabytes.
        if (f == t.sizeUnits.cend()) return std::nullopt;
        factor = double(*f);
    } else if (at + 1 < tokens.size()) {
        // The next token is used only if it is a unit. In "over 5 files" the size is 5,000,000
        // bytes and "files" is left for the next step.
        if (const auto f = t.sizeUnits.constFind(tokens[at + 1]); f != t.sizeUnits.cend()) {
            factor = double(*f);
            used = 2;
        }
    }
    // A count beyond what 64 bits hold asks for more than any file has.
    const double bytes = std::trunc(value * factor);
    // As a double this constant rounds up to 2 to the power 63, so whatever is below it fits. The
    // comparison comes before the cast because converting a larger value, infinity included, is
    // undefined.
    constexpr double limit = 9223372036854775807.0;
    const int64_t whole = bytes >= limit ? std::numeric_limits<int64_t>::max() : int64_t(bytes);
    return SizeRead{whole, used};
}

// Reads "unopened", or a negation with a verb, and then an optional time span. Tokens come through
// a callback that must give none past the end; used counts from token 0 and is at least 1, which
// the parser's loop relies on.
std::optional<SearchQuery::DateRead>
SearchQuery::notOpened(const std::function<std::optional<QString>(int k)>& token, Date now,
                       const SearchCalendar& calendar) {
    const Tables& t = tables();
    const std::optional<QString> first = token(0);
    if (!first) return std::nullopt;
    int k;
    if (t.neverWords.contains(*first)) {
        k = 1;
    } else {
        // A leading "have" or "has" is skipped, as is "been" after the negation. "have not been
        // opened" ends with k at 4, just past the verb.
        const int h = (*first == u"have" || *first == u"has") ? 1 : 0;
        const std::optional<QString> negation = token(h);
        if (!negation || !t.negations.contains(*negation)) return std::nullopt;
        k = h + 1;
        if (token(k) == QStringLiteral("been")) ++k;
        const std::optional<QString> verb = token(k);
        if (!verb || !t.openVerbs.contains(*verb)) return std::nullopt;
        ++k;
    }
    // Six months back stands in when no exact span is given. If the calendar cannot work that out,
    // now itself is used.
    const Date base = calendar.adding(Unit::month, -6, now).value_or(now);
    const auto phraseAt = [&](const QStringList& phrase, int p) {
        for (int j = 0; j < int(phrase.size()); ++j) {
            const std::optional<QString> word = token(p + j);
            if (!word || *word != phrase[j]) return false;
        }
        return true;
    };
    // k marks the end of the part already accepted and p the place where a span would begin, so a
    // lead phrase can be tried without using it up.
    int p = k;
    const QStringList* lead = nullptr;
    for (const QStringList& phrase : t.leadPhrases) {
        if (phraseAt(phrase, k)) {
            lead = &phrase;
            p = k + int(phrase.size());
            break;
        }
    }
    if (lead && lead->size() == 1 && (lead->first() == u"since" || lead->first() == u"before"))
        if (const std::optional<int> y = year(token(p)))
            if (const std::optional<Date> d = calendar.date(*y, 1, 1)) return DateRead{*d, p + 1};
    // "haven't opened in 3 weeks" has k at 2 and p at 3, reads 3 and "weeks", and gives 21 days
    // before now with five tokens used. "in a while" also passes the count, since "a" is 1, but
    // "while" is no unit, so it goes on to the vague phrases.
    if (const std::optional<int> n = count(token(p))) {
        const std::optional<QString> unitWord = token(p + 1);
        if (unitWord)
            if (const auto unit = t.spanUnits.constFind(*unitWord); unit != t.spanUnits.cend()) {
                // A week is stepped as seven days, while days, months and years go to the calendar
                // in their own unit.
                const std::optional<Date> d = *unit == Unit::week
                                                  ? calendar.adding(Unit::day, -7 * int64_t(*n), now)
                                                  : calendar.adding(*unit, -*n, now);
                if (d) return DateRead{*d, p + 2};
            }
    }
    for (const QStringList& phrase : t.vaguePhrases)
        if (phraseAt(phrase, p)) return DateRead{base, p + int(phrase.size())};
    // No span was readable, so only the tokens up to k are used and the lead is given back. In
    // "not opened in 2020" the parser goes on at "in", drops it as filler and reads 2020 as a year
    // of its own.
    return DateRead{base, k};
}

} // namespace kestrove
