/*
 * Keeps a capped list of named searches and moves it to and from compact JSON. Stored bytes become
 * entries through decoding and leave again through encoded; in between, add hands back an entry
 * that already asks the same before it makes a new one. Sameness is judged by the tab and a normal
 * form of the text, never by name or id. The list is a plain value without a lock.
 */
#include "FileCore/Library/LibrarySavedSearches.h"

#include "FileCore/NameKey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

namespace kestrove {

namespace {

// The search text with every run of white space as one space, folded.
QString normalForm(const QString& text) {
    // A space is written only when another visible character follows a gap, so runs at either end
    // leave nothing: "  tax \t 2024 " becomes "tax 2024" before folding.
    QString joined;
    bool gap = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            gap = true;
            continue;
        }
        if (gap && !joined.isEmpty()) joined.append(u' ');
        gap = false;
        joined.append(c);
    }
    return NameKey::fold(joined);
}

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The first `count` user-perceived characters of a text.
QString firstCharacters(const QString& text, qsizetype count) {
    // Counting grapheme clusters rather than UTF-16 units keeps a letter with its combining marks,
    // or an emoji of several units, from being cut apart.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count) {
        // A negative answer means the text ran out before `count` boundaries, so it is short
        // enough to return whole.
        if (finder.toNextBoundary() < 0) return text;
        ++taken;
    }
    return text.left(finder.position());
}

} // namespace

LibrarySavedSearch::LibrarySavedSearch(QString id, QString name, const QString& text, LibraryTab tab)
    : id(std::move(id)), name(std::move(name)), text(text.trimmed()), tab(tab) {}

SearchQuery LibrarySavedSearch::query(Date now, const SearchCalendar& calendar) const {
    return SearchQuery::parse(text, now, calendar);
}

bool LibrarySavedSearch::asksTheSame(const LibrarySavedSearch& other) const {
    return tab == other.tab && normalForm(text) == normalForm(other.text);
}

// Entries past the cap are cut from the end, so the oldest 24 survive when a longer list comes in.
LibrarySavedSearches::LibrarySavedSearches(QList<LibrarySavedSearch> list) : all(std::move(list)) {
    if (all.size() > most) all.resize(most);
}

LibrarySavedSearches LibrarySavedSearches::decoding(const std::optional<QByteArray>& bytes) {
    if (!bytes) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    // Valid JSON is not enough: an object at the top level parses without error and must be
    // refused here.
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QList<LibrarySavedSearch> list;
    // One entry that can't be read spoils the whole value.
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) return {};
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(u"id"), name = object.value(u"name"), text = object.value(u"text"),
                         tab = object.value(u"tab");
        // A missing key gives an undefined value, which is not a string, so it is refused just
        // like one of the wrong type.
        if (!id.isString() || !name.isString() || !text.isString() || !tab.isString()) return {};
        const std::optional<LibraryTab> known = LibraryTabs::fromString(tab.toString());
        if (!known) return {};
        LibrarySavedSearch search;
        search.id = id.toString();
        search.name = name.toString();
        search.text = text.toString(); // as stored, not trimmed again
        search.tab = *known;
        list.append(std::move(search));
    }
    return LibrarySavedSearches(std::move(list));
}

std::optional<QByteArray> LibrarySavedSearches::encoded() const {
    QJsonArray array;
    for (const LibrarySavedSearch& search : all) {
        // The keys and the tab's text form must stay in step with what decoding reads; one entry
        // it cannot read would empty the whole list.
        QJsonObject object;
        object.insert(u"id", search.id);
        object.insert(u"name", search.name);
        object.insert(u"text", search.text);
        object.insert(u"tab", LibraryTabs::toString(search.tab));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<LibrarySavedSearch> LibrarySavedSearches::savedLike(const LibrarySavedSearch& search) const {
    for (const LibrarySavedSearch& saved : all)
        if (saved.asksTheSame(search)) return saved;
    return std::nullopt;
}

std::optional<LibrarySavedSearch> LibrarySavedSearches::add(const LibrarySavedSearch& search) {
    // Looked up before the test for room, so a full list still answers with an entry it already
    // holds.
    if (auto existing = savedLike(search)) return existing;
    if (isFull()) return std::nullopt;
    LibrarySavedSearch entry = search;
    // A name with nothing left after cleaning falls back to the search text as it stands. The
    // caller gets the entry as stored, so it sees the name really used.
    entry.name = cleaned(search.name).value_or(search.text);
    all.append(entry);
    return entry;
}

void LibrarySavedSearches::remove(const QString& id) {
    all.removeIf([&](const LibrarySavedSearch& s) { return s.id == id; });
}

std::optional<QString> LibrarySavedSearches::cleaned(const QString& name) {
    // Lines become words of one line; a CR LF pair is one break like any other.
    QStringList lines;
    QString line;
    for (QChar c : name) {
        if (isLineBreak(c)) {
            // Empty lines are dropped, which is why CR LF adds only one space: "a\r\nb" gives the
            // lines "a" and "b", joined as "a b".
            if (!line.isEmpty()) lines.append(line);
            line.clear();
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty()) lines.append(line);
    const QString joined = lines.join(u' ').trimmed();
    if (joined.isEmpty()) return std::nullopt;
    // Cut last, so that white space trimmed from the ends does not use up any of the 60
    // characters.
    return firstCharacters(joined, longestName);
}

} // namespace kestrove
