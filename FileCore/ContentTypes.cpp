/*
 * Classifies files by MIME type name or extension, and tells how many characters at the end of a
 * file name take part in the type database's plain ending patterns. typeDecidingEnd() uses
 * patterns loaded once from the shared database: it first rules out whole names and wildcard
 * patterns, then walks a tree of endings back from the name's last character. When the patterns
 * can't be fully read, or a pattern of another form could match, it gives no answer instead of an
 * uncertain one. The loader and the matching tests therefore may match too much, but must not miss
 * a match.
 */
#include "FileCore/ContentTypes.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <array>
#include <utility>
#include <vector>

namespace kestrove::ContentTypes {

// The type's own name goes first because allAncestors() leaves it out. Testing this list with
// anyIn() finds a type through its parents too: one derived from application/zip is found in
// archiveTypes() without being listed there.
QStringList lineage(const QMimeType& type) {
    QStringList names = type.allAncestors();
    names.prepend(type.name());
    return names;
}

bool anyIn(const QStringList& names, const QSet<QString>& set) {
    for (const QString& name : names)
        if (set.contains(name)) return true;
    return false;
}

// The comparison is case-sensitive, and a prefix such as "text/" needs its slash to stand for the
// whole media group. An empty list answers false.
bool anyStartsWith(const QStringList& names, QLatin1StringView prefix) {
    for (const QString& name : names)
        if (name.startsWith(prefix)) return true;
    return false;
}

// Names are compared as plain strings and aliases are not resolved, which is why both
// application/gzip and application/x-gzip are listed. The set is built on the first call and lives
// until the program ends, so callers may keep the reference.
const QSet<QString>& archiveTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/zip"),
        QStringLiteral("application/x-tar"),
        QStringLiteral("application/gzip"),
        QStringLiteral("application/x-gzip"),
        QStringLiteral("application/x-compressed-tar"),
        QStringLiteral("application/x-bzip"),
        QStringLiteral("application/x-bzip2"),
        QStringLiteral("application/x-bzip-compressed-tar"),
        QStringLiteral("application/x-bzip2-compressed-tar"),
        QStringLiteral("application/x-xz"),
        QStringLiteral("application/x-xz-compressed-tar"),
        QStringLiteral("application/x-lzma"),
        QStringLiteral("application/x-lzma-compressed-tar"),
        QStringLiteral("application/x-lzip"),
        QStringLiteral("application/x-lz4"),
        QStringLiteral("application/zstd"),
        QStringLiteral("application/x-zstd-compressed-tar"),
        QStringLiteral("application/x-compress"),
        QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"),
        QStringLiteral("application/x-rar"),
        QStringLiteral("application/x-archive"),
        QStringLiteral("application/x-cpio"),
        QStringLiteral("application/x-apple-diskimage"),
        QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/x-raw-disk-image"),
    };
    return types;
}

const QSet<QString>& sourceCodeTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-csh"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-php"),
        QStringLiteral("application/javascript"),
        QStringLiteral("text/javascript"),
        QStringLiteral("application/x-typescript"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("text/x-csrc"),
        QStringLiteral("text/x-chdr"),
        QStringLiteral("text/x-c"),
        QStringLiteral("text/x-c++src"),
        QStringLiteral("text/x-c++hdr"),
        QStringLiteral("text/x-objcsrc"),
        QStringLiteral("text/x-java"),
        QStringLiteral("text/x-go"),
        QStringLiteral("text/rust"),
        QStringLiteral("text/x-rust"),
        QStringLiteral("text/x-kotlin"),
        QStringLiteral("text/x-csharp"),
        QStringLiteral("text/x-swift"),
        QStringLiteral("text/x-scala"),
        QStringLiteral("text/x-haskell"),
        QStringLiteral("text/x-lua"),
        QStringLiteral("text/x-tcl"),
        QStringLiteral("text/x-makefile"),
        QStringLiteral("text/x-cmake"),
        QStringLiteral("text/x-sql"),
        QStringLiteral("application/sql"),
        QStringLiteral("text/css"),
        QStringLiteral("text/x-asm"),
    };
    return types;
}

// Kept apart from sourceCodeTypes(), and the two share no name, so a caller that wants both has to
// test both.
const QSet<QString>& dataFormatTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/json"), QStringLiteral("application/xml"),
        QStringLiteral("text/xml"),         QStringLiteral("application/x-yaml"),
        QStringLiteral("application/yaml"), QStringLiteral("text/x-yaml"),
    };
    return types;
}

// Expects the extension in lower case and without its dot: "cpp" is found, "CPP" and ".cpp" are
// not.
bool isSourceExtension(const QString& extension) {
    static const QSet<QString> extensions = {
        QStringLiteral("swift"), QStringLiteral("js"),   QStringLiteral("ts"), QStringLiteral("tsx"),
        QStringLiteral("jsx"),   QStringLiteral("py"),   QStringLiteral("rb"), QStringLiteral("go"),
        QStringLiteral("rs"),    QStringLiteral("c"),    QStringLiteral("h"),  QStringLiteral("cpp"),
        QStringLiteral("m"),     QStringLiteral("java"), QStringLiteral("kt"), QStringLiteral("sh")};
    return extensions.contains(extension);
}

namespace {

// Whether a lower-cased glob pattern (*, ? and [...] classes, "!" or "^"
// negating a class) matches a lower-cased name, one UTF-16 unit at a time.
// `wellFormed` says whether a pattern can be read this way at all.
bool classMatches(QStringView pattern, qsizetype& at, char16_t c) {
    // pattern[at] is '['; `at` ends after the closing ']'.
    qsizetype i = at + 1;
    // The pattern must have passed wellFormed(), or `at` could end beyond the pattern. For
    // "[!0-9]" and 'x', the class is negated, the range 0 to 9 doesn't hold 'x', and the result is
    // true.
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^')) {
        negated = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    // `first` lets a ']' right after the opening (or after the negation) be a member instead of
    // the end: "[]a]" takes ']' or 'a'.
    for (; i < pattern.size() && (first || pattern[i] != u']'); first = false) {
        const char16_t low = pattern[i].unicode();
        // A '-' makes a range only with a character other than the closing ']' after it; in "[a-]"
        // both 'a' and '-' are plain members.
        if (i + 2 < pattern.size() && pattern[i + 1] == u'-' && pattern[i + 2] != u']') {
            const char16_t high = pattern[i + 2].unicode();
            matched = matched || (c >= low && c <= high);
            i += 3;
        } else {
            matched = matched || c == low;
            ++i;
        }
    }
    // Set whether or not the character matched, so the caller can go on after the class.
    at = i + 1;
    return matched != negated;
}

bool wellFormed(QStringView pattern) {
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // Escapes and brace lists have no meaning in globMatches(), which would take these
        // characters literally and could miss a match.
        if (c == u'\\' || c == u'{') return false;
        if (c != u'[') continue;
        qsizetype j = i + 1;
        if (j < pattern.size() && (pattern[j] == u'!' || pattern[j] == u'^')) ++j;
        // The same reading as in classMatches(), so both find the same closing bracket. "[]" is
        // refused: its ']' is a member and nothing closes the class.
        if (j < pattern.size()) ++j; // a ']' first is part of the class
        while (j < pattern.size() && pattern[j] != u']')
            ++j;
        if (j >= pattern.size()) return false;
        i = j;
    }
    return true;
}

// Matches without recursion by remembering only the latest star. With "a*bc" and "abbc", the star
// first takes nothing and 'c' fails against the second 'b'; the star then takes one 'b', and "bc"
// matches the rest.
bool globMatches(QStringView pattern, QStringView name) {
    qsizetype p = 0, n = 0;
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            // One character by default; for a class, classMatches() starts at p and moves `next`
            // past the ']'. It is used only on a match, so a failed try leaves p in place.
            qsizetype next = p + 1;
            bool one;
            if (pattern[p] == u'?')
                one = true;
            else if (pattern[p] == u'[')
                one = classMatches(pattern, next = p, name[n].unicode());
            else
                one = pattern[p] == name[n];
            if (one) {
                p = next;
                ++n;
                continue;
            }
        }
        // Without an earlier star nothing can be retried. With one, the star takes one more
        // character and matching restarts just after it.
        if (starP < 0) return false;
        p = starP + 1;
        n = ++starN;
    }
    // The name is used up, so only stars, which can match nothing, may be left in the pattern.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// The patterns the type database matches names against, from the glob files
// of the folders it reads (lower-cased: the test here may say "could match"
// more often than the database matches, never less). The plain endings
// ("*.tar.gz", "*~") go into a tree of their characters read backwards; the
// whole names and the other patterns are kept apart.
struct NamePatterns {
    // Stays false in a default-made object, which is what load() returns on failure, so a partly
    // read pattern set is never used.
    bool known = false;
    struct Node {
        std::vector<std::pair<char16_t, int32_t>> next;
    };
    // Node 0 is the root. Nodes don't mark where an ending is complete, so a walk can only tell
    // how far some ending agrees with the name.
    std::vector<Node> endings{Node{}};
    QSet<QString> wholeNames;
    // Cheap tests that most names fail before the whole names are looked up.
    std::array<bool, 128> wholeNameFirst{};
    // Indexed by length and only as long as the longest whole name needs, so a reader must check
    // its size first.
    std::vector<bool> wholeNameLength;
    // A pattern with wildcards, with what any name it matches must have: the
    // longest run of plain characters in it, and a last character that its
    // last element takes (unless that is a "*").
    struct Wildcard {
        QString pattern;
        QString plainRun;
        qsizetype lastElement = -1;
    };
    std::vector<Wildcard> others;

    // Endings share nodes from their last character on: ".gz" and ".xz" share the node for 'z',
    // which then has children for 'g' and 'x'. Children are held as indexes because growing
    // `endings` may move the nodes.
    void addEnding(QStringView ending) {
        int32_t node = 0;
        for (qsizetype i = ending.size() - 1; i >= 0; --i) {
            const char16_t c = ending[i].unicode();
            int32_t found = -1;
            for (const auto& [ch, child] : endings[size_t(node)].next)
                if (ch == c) found = child;
            if (found < 0) {
                // The new node's index is the size before the append, so it has to be taken before
                // push_back().
                found = int32_t(endings.size());
                endings[size_t(node)].next.push_back({c, found});
                endings.push_back(Node{});
            }
            node = found;
        }
    }

    // False means the pattern can't be represented here, and load() then gives up the whole set,
    // since leaving out one pattern could hide a match.
    bool add(const QString& pattern) {
        if (pattern.isEmpty() || !wellFormed(pattern)) return false;
        const auto wild = [](QStringView text) {
            return text.contains(u'*') || text.contains(u'?') || text.contains(u'[');
        };
        // Plain ASCII keeps the index into wholeNameFirst within its 128 places and lets the
        // ending walk lower-case by simple arithmetic.
        for (QChar c : pattern)
            if (c.unicode() >= 0x80) return false;
        // A lone "*" is not a plain ending, as it would add no characters to the tree; it goes to
        // the wildcard patterns and matches every name.
        if (pattern.startsWith(u'*') && pattern.size() > 1 && !wild(QStringView(pattern).mid(1))) {
            addEnding(QStringView(pattern).mid(1));
        } else if (!wild(pattern)) {
            wholeNames.insert(pattern);
            wholeNameFirst[pattern.front().unicode()] = true;
            if (size_t(pattern.size()) >= wholeNameLength.size()) wholeNameLength.resize(size_t(pattern.size()) + 1);
            wholeNameLength[size_t(pattern.size())] = true;
        } else {
            others.push_back(wildcard(pattern));
        }
        return true;
    }

    // Collects what lets most names be refused without a full match. For "*.[1-9]", the plain run
    // is "." and the last element is the class at index 2; for "readme*", the run is "readme" and
    // the last element is -1.
    static Wildcard wildcard(const QString& pattern) {
        Wildcard w{pattern, {}, -1};
        qsizetype runStart = 0, last = -1;
        for (qsizetype i = 0; i < pattern.size();) {
            const QChar c = pattern[i];
            qsizetype next = i + 1;
            if (c == u'[') {
                next = i + 1;
                if (next < pattern.size() && (pattern[next] == u'!' || pattern[next] == u'^')) ++next;
                ++next; // a ']' first is part of the class
                while (pattern[next] != u']') // wellFormed() saw the closing ']'
                    ++next;
                ++next;
            }
            if (c == u'*' || c == u'?' || c == u'[') {
                if (i - runStart > w.plainRun.size()) w.plainRun = pattern.mid(runStart, i - runStart);
                runStart = next;
            }
            last = c == u'*' ? -1 : i;
            i = next;
        }
        // The run after the last wildcard has nothing behind it to close it, so it is measured
        // here.
        if (pattern.size() - runStart > w.plainRun.size()) w.plainRun = pattern.mid(runStart);
        w.lastElement = last;
        return w;
    }

    static NamePatterns load() {
        NamePatterns patterns;
        const QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                              QStringLiteral("mime"), QStandardPaths::LocateDirectory);
        // Without the shared database the type database uses a copy of its own.
        bool shared = false;
        for (const QString& folder : folders) {
            shared = shared || QFile::exists(folder + QStringLiteral("/packages/freedesktop.org.xml"));
            QFile globs(folder + QStringLiteral("/globs2"));
            // One unreadable glob file makes the whole result unknown, because its patterns might
            // match names that would otherwise get an answer.
            if (!globs.open(QIODevice::ReadOnly)) return {};
            // weight:type:pattern[:flags]
            for (const QByteArray& line : globs.readAll().split('\n')) {
                if (line.isEmpty() || line.startsWith('#')) continue;
                const QList<QByteArray> fields = line.split(':');
                if (fields.size() < 3) return {};
                const QString pattern = QString::fromUtf8(fields[2]).toLower();
                // This marker is no file name pattern. Patterns it would cancel from other folders
                // stay in the set, which can only make the test match more often.
                if (pattern == u"__noglobs__") continue;
                if (!patterns.add(pattern)) return {};
            }
        }
        patterns.known = shared;
        return patterns;
    }
};

const NamePatterns& namePatterns() {
    // Read once, on the first call; a type database changed later is not seen until the program
    // starts again.
    static const NamePatterns patterns = NamePatterns::load();
    return patterns;
}

} // namespace

// With the endings ".gz" and ".tar.gz" and no other pattern in the way, "b.tar.gz" gives 7 and
// "b.xgz" gives 2, since only "gz" agrees with the tree. 0 means that no ending shares the last
// character, which differs from having no answer.
std::optional<qsizetype> typeDecidingEnd(const QString& name) {
    const NamePatterns& patterns = namePatterns();
    if (!patterns.known || name.isEmpty()) return std::nullopt;
    // The whole name, lower-cased as the database lower-cases it, against
    // every pattern but the plain endings.
    thread_local QString lowered;
    bool ascii = true;
    for (QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        // The buffer is kept per thread to spare an allocation for each name. Every character is
        // written below, so nothing of the previous name remains.
        lowered.resize(name.size());
        char16_t* out = reinterpret_cast<char16_t*>(lowered.data());
        const char16_t* in = reinterpret_cast<const char16_t*>(name.constData());
        for (qsizetype i = 0; i < name.size(); ++i)
            out[i] = in[i] >= u'A' && in[i] <= u'Z' ? char16_t(in[i] + 32) : in[i];
    } else {
        lowered = name.toLower();
        for (QChar c : std::as_const(lowered))
            if (c.isSurrogate()) return std::nullopt; // a pattern's "?" takes a pair as one
    }
    const QStringView view(lowered);
    const char16_t first = view.front().unicode();
    // The first character is tested against 0x80 before it serves as an index, and the length
    // against the table's size, so neither lookup goes out of range.
    if ((first >= 0x80 || patterns.wholeNameFirst[first]) && size_t(view.size()) < patterns.wholeNameLength.size() &&
        patterns.wholeNameLength[size_t(view.size())] && patterns.wholeNames.contains(lowered))
        return std::nullopt;
    for (const NamePatterns::Wildcard& w : patterns.others) {
        if (w.lastElement >= 0) {
            qsizetype at = w.lastElement;
            const QChar c = w.pattern[at];
            const char16_t lastChar = view.back().unicode();
            // Skips patterns whose last element can't take the name's last character.
            // classMatches() moves only the local `at`, so the shared pattern data stays
            // unchanged.
            if (c == u'[' ? !classMatches(w.pattern, at, lastChar) : c != u'?' && c != lastChar) continue;
        }
        if (!w.plainRun.isEmpty() && !view.contains(w.plainRun)) continue;
        // A match here may depend on characters before the ending, so no length of the end could
        // settle the type.
        if (globMatches(w.pattern, view)) return std::nullopt;
    }
    // The longest end of the name that ends a plain ending: any ending that
    // matches the name is an end of it.
    int32_t node = 0;
    qsizetype length = 0;
    // Walks the original name, not the lower-cased copy, because the result counts characters of
    // the name as given.
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        const NamePatterns::Node& at = patterns.endings[size_t(node)];
        // No ending goes on from here, so the earlier characters don't matter and aren't looked
        // at, not even ones outside ASCII.
        if (at.next.empty()) break;
        const char16_t c = name[i].unicode();
        // Past plain text, lower-casing may change the length or give plain
        // text (KELVIN SIGN is "k"): only the database can tell.
        if (c >= 0x80) return std::nullopt;
        const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        int32_t found = -1;
        for (const auto& [ch, child] : at.next)
            if (ch == lower) found = child;
        if (found < 0) break;
        node = found;
        ++length;
    }
    return length;
}

} // namespace kestrove::ContentTypes
