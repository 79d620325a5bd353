/*
 * Recognises a code project from the names in a folder and works out which commands can be run
 * there. The detect() overloads climb from a starting folder to its parents and stop at the first
 * one where read() finds a project. read() narrows the listing with concerns(), then derives kinds
 * and scripts from what is left, opening a marker file only where its text is needed. npmScripts()
 * and makeTargets() parse such text and touch no files themselves. No state is kept between calls.
 */
#include "FileCore/ProjectInfo.h"

#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <limits>

namespace kestrove {

namespace {

struct KindName {
    ProjectInfo::Kind kind;
    const char16_t* text;
};

// A kind without a row here makes toString() return a null string, so a new Kind needs its entry.
constexpr KindName kindNames[] = {
    {ProjectInfo::Kind::node, u"Node"},     {ProjectInfo::Kind::swift, u"Swift"},
    {ProjectInfo::Kind::rust, u"Rust"},     {ProjectInfo::Kind::go, u"Go"},
    {ProjectInfo::Kind::python, u"Python"}, {ProjectInfo::Kind::make, u"Make"},
    {ProjectInfo::Kind::xcode, u"Xcode"},   {ProjectInfo::Kind::ruby, u"Ruby"},
    {ProjectInfo::Kind::git, u"Git"},
};

// Decodes all the bytes or nothing: one malformed sequence gives nullopt instead of text with
// replacement characters.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error rather than something
    // held back for a next call. ConvertInitialBom keeps a leading byte order mark in the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy result. Storing it as a QString runs the conversion, which must
    // happen before hasError() is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QString> readUtf8(const QUrl& folder, const char* name) {
    const auto bytes = AtomicFile::read(FileUrl::joinPath(FileUrl::path(folder), name));
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

// Characters a terminal or its line editor would act on (C0, DEL, C1).
bool hasControlCharacters(const QString& name) {
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F);
    });
}

// A script that runs `words` followed by `name` as one more word.
ProjectInfo::Script scriptNamed(const QString& name, const QStringList& words, const QString& source) {
    // Only the command is quoted; the arguments carry the raw name because no shell parses them.
    // With the words "npm run" and the name "a b", the command is npm run 'a b' and the arguments
    // are npm, run and a b.
    ProjectInfo::Script script;
    script.name = name;
    script.command = words.join(u' ') + u' ' + ProjectInfo::shellQuoted(name);
    script.source = source;
    script.arguments = words;
    script.arguments.append(name);
    return script;
}

// For commands known in advance. The command is split at each space and nothing is unquoted, so it
// must not contain quoted words or double spaces.
ProjectInfo::Script fixedScript(const QString& name, const QString& command, const QString& source) {
    return ProjectInfo::Script{name, command, source, command.split(u' ')};
}

} // namespace

QString ProjectInfo::toString(Kind kind) {
    for (const KindName& k : kindNames)
        if (k.kind == kind) return QString::fromUtf16(k.text);
    return {};
}

QString ProjectInfo::name() const {
    return FileUrl::lastComponent(root);
}

bool ProjectInfo::isGit() const {
    return kinds.contains(Kind::git);
}

// The first kind other than git, so the order in which read() appends kinds decides which one
// stands for a mixed project. Git is the answer when it is alone, and also when the list is empty.
ProjectInfo::Kind ProjectInfo::kind() const {
    for (const Kind k : kinds)
        if (k != Kind::git) return k;
    return Kind::git;
}

QString ProjectInfo::shellQuoted(const QString& word) {
    // An empty word must be quoted as '' or it would vanish from the command line. Letters outside
    // ASCII count as not plain and only cause quoting.
    const bool plain = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               QStringView(u"_@%+=:,./-").contains(c);
    });
    if (plain) return word;
    QString quoted = word;
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

QList<ProjectInfo::Script> ProjectInfo::npmScripts(const QByteArray& packageJson, const QString& runner) {
    const QJsonDocument doc = QJsonDocument::fromJson(packageJson);
    // Text that doesn't parse gives a null document, which ends here as well, so a broken
    // package.json yields no scripts rather than an error.
    if (!doc.isObject()) return {};
    const QJsonValue scriptsValue = doc.object().value(QLatin1String("scripts"));
    if (!scriptsValue.isObject()) return {};
    const QJsonObject scripts = scriptsValue.toObject();
    if (scripts.isEmpty()) return {};

    const QString text = QString::fromUtf8(packageJson);
    QList<std::pair<qsizetype, QString>> ordered;
    // QJsonObject hands out its keys sorted, not as written, so the written order is recovered by
    // searching the text. With "test" written before "build", keys() gives build, test and the
    // sort by position turns them round.
    for (const QString& name : scripts.keys()) {
        // The quotes are part of the search so that "test" doesn't match inside "test:unit". A
        // name spelled with escapes in the file isn't found and goes to the end.
        qsizetype position = text.indexOf(u'"' + name + u'"');
        if (position < 0) position = std::numeric_limits<qsizetype>::max();
        ordered.append({position, name});
    }
    // Names that weren't found share one position; the stable sort leaves them in key order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const QStringList words = runner.split(u' ', Qt::SkipEmptyParts);
    QList<Script> result;
    for (const auto& [position, name] : ordered) {
        // Quoting would leave these characters in the command as they are, so such a script is
        // left out altogether.
        if (hasControlCharacters(name)) continue;
        result.append(scriptNamed(name, words, QStringLiteral("package.json")));
    }
    return result;
}

// Reads line by line without expanding anything: the words before a rule's first colon are its
// targets. "all test: lib" gives all and test.
QStringList ProjectInfo::makeTargets(const QString& makefile, int limit) {
    QStringList result;
    if (limit <= 0) return result;
    for (QString line : makefile.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r')) line.chop(1); // CR LF line ends count as line ends
        if (line.isEmpty()) continue;
        const QChar first = line.front();
        // Leaves out recipe lines, indented lines, comments and special targets such as .PHONY.
        if (first == u'\t' || first == u' ' || first == u'.' || first == u'#') continue;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) continue;
        // "CC := gcc" is an assignment, not a rule.
        if (colon + 1 < line.size() && line.at(colon + 1) == u'=') continue;
        const QString head = line.left(colon);
        // An equals sign before the colon means an assignment whose value holds a colon, as in
        // "DIRS = a:b". Pattern rules (%) and names built from variables ($) have no fixed name to
        // run.
        if (head.contains(u'=') || head.contains(u'%') || head.contains(u'$')) continue;
        for (const QString& target : head.split(u' ', Qt::SkipEmptyParts))
            if (!result.contains(target)) result.append(target);
        // Checked once per line, so a line with several targets can overshoot the limit; the
        // resize below trims that.
        if (result.size() >= limit) break;
    }
    if (result.size() > limit) result.resize(limit);
    return result;
}

namespace {

// Matched byte for byte, case included. read() drops whatever concerns() rejects before it looks
// for markers, so a name tested there with has() must also stand in this list.
constexpr const char* markerNames[] = {
    "package.json", "pnpm-lock.yaml", "yarn.lock",      "bun.lockb", "bun.lock", "Package.swift",
    "Cargo.toml",   "go.mod",         "pyproject.toml", "setup.py",  "tests",    "requirements.txt",
    "test",         "Gemfile",        "Makefile",       "makefile",  ".git",
};

bool isReadmeName(QByteArrayView name) {
    // Every such name starts with "readme" in some case (no other character
    // lower-cases to one of these letters): most names end here.
    if (name.size() < 6) return false;
    for (qsizetype i = 0; i < 6; ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != "readme"[i]) return false;
    }
    const QString lower = FileName::decode(name.data(), name.size()).toLower();
    return lower == QLatin1String("readme.md") || lower == QLatin1String("readme") ||
           lower == QLatin1String("readme.txt") || lower == QLatin1String("readme.markdown");
}

bool isBundleName(QByteArrayView name) {
    return name.endsWith(".xcodeproj") || name.endsWith(".xcworkspace");
}

} // namespace

bool ProjectInfo::concerns(QByteArrayView name) {
    for (const char* marker : markerNames)
        if (name == marker) return true;
    if (isBundleName(name)) return true;
    // The longest read-me name, "readme.markdown", has 15 bytes, so longer names are turned away
    // without being decoded.
    return name.size() <= 15 && isReadmeName(name);
}

std::optional<ProjectInfo> ProjectInfo::read(const QUrl& folder) {
    DirectoryReader reader(FileUrl::path(folder));
    if (!reader.isOpen()) return std::nullopt;
    QList<QByteArray> names;
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        const QByteArrayView name(entry.name.data(), qsizetype(entry.name.size()));
        // The entry is filled again by the next call, so a name that is kept is copied.
        if (concerns(name)) names.append(name.toByteArray());
    }
    // A listing that broke off could lack markers, so it counts as no project rather than a
    // partial one.
    if (reader.error() != 0) return std::nullopt;
    return read(folder, names);
}

std::optional<ProjectInfo> ProjectInfo::read(const QUrl& folder, const QList<QByteArray>& listedNames) {
    QList<QByteArray> names;
    for (const QByteArray& name : listedNames)
        if (concerns(name)) names.append(name);
    if (names.isEmpty()) return std::nullopt;
    const QSet<QByteArray> listed(names.begin(), names.end());
    const auto has = [&](const char* name) { return listed.contains(QByteArray(name)); };

    ProjectInfo info;
    info.root = folder;

    if (has("package.json")) {
        info.kinds.append(Kind::node);
        QString runner = QStringLiteral("npm run");
        // With several lock files present the first match wins: pnpm, then yarn, then bun. Without
        // any, npm is used.
        if (has("pnpm-lock.yaml"))
            runner = QStringLiteral("pnpm run");
        else if (has("yarn.lock"))
            runner = QStringLiteral("yarn");
        else if (has("bun.lockb") || has("bun.lock"))
            runner = QStringLiteral("bun run");
        // An unreadable package.json becomes empty bytes and so no scripts, but the folder still
        // counts as a Node project.
        const auto bytes = AtomicFile::read(FileUrl::joinPath(FileUrl::path(folder), "package.json"));
        info.scripts += npmScripts(bytes.value_or(QByteArray()), runner);
    }
    if (has("Package.swift")) {
        info.kinds.append(Kind::swift);
        info.scripts.append(fixedScript(QStringLiteral("build"), QStringLiteral("swift build"),
                                        QStringLiteral("Package.swift")));
        info.scripts.append(fixedScript(QStringLiteral("test"), QStringLiteral("swift test"),
                                        QStringLiteral("Package.swift")));
    }
    if (std::any_of(names.begin(), names.end(), [](const QByteArray& n) { return isBundleName(n); }))
        info.kinds.append(Kind::xcode);
    if (has("Cargo.toml")) {
        info.kinds.append(Kind::rust);
        for (const char* verb : {"build", "test", "run"})
            info.scripts.append(fixedScript(QString::fromLatin1(verb),
                                            QStringLiteral("cargo ") + QLatin1String(verb),
                                            QStringLiteral("Cargo.toml")));
    }
    if (has("go.mod")) {
        info.kinds.append(Kind::go);
        info.scripts.append(
            fixedScript(QStringLiteral("build"), QStringLiteral("go build ./..."), QStringLiteral("go.mod")));
        info.scripts.append(
            fixedScript(QStringLiteral("test"), QStringLiteral("go test ./..."), QStringLiteral("go.mod")));
    }
    if (has("pyproject.toml") || has("requirements.txt") || has("setup.py")) {
        info.kinds.append(Kind::python);
        // A test folder is enough; pyproject.toml is opened only without one, and then any mention
        // of pytest in it counts.
        bool test = has("tests") || has("test");
        if (!test && has("pyproject.toml")) {
            const auto text = readUtf8(folder, "pyproject.toml");
            test = text && text->contains(QLatin1String("pytest"));
        }
        if (test)
            info.scripts.append(fixedScript(QStringLiteral("test"), QStringLiteral("python3 -m pytest"),
                                            has("pyproject.toml") ? QStringLiteral("pyproject.toml")
                                                                  : QStringLiteral("tests")));
    }
    if (has("Gemfile")) info.kinds.append(Kind::ruby);
    {
        std::optional<QString> text;
        if (has("Makefile")) text = readUtf8(folder, "Makefile");
        // Also tried when "Makefile" is there but can't be read or isn't valid UTF-8. If neither
        // gives text, the make kind isn't added.
        if (!text && has("makefile")) text = readUtf8(folder, "makefile");
        if (text) {
            info.kinds.append(Kind::make);
            // The limit applies before the check below, so a target skipped there still uses up
            // one of the 20.
            for (const QString& target : makeTargets(*text, 20)) {
                if (hasControlCharacters(target)) continue;
                info.scripts.append(
                    scriptNamed(target, {QStringLiteral("make")}, QStringLiteral("Makefile")));
            }
        }
    }
    if (has(".git")) info.kinds.append(Kind::git);
    // Reached with no kind when the names were only helpers, such as README.md and tests.
    if (info.kinds.isEmpty()) return std::nullopt;

    // Sorting makes the choice of read-me independent of the listing's order. Bytes are compared,
    // so capitals come first: README.md wins over readme.txt.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        if (isReadmeName(name)) {
            info.readme = FileUrl::appendingBytes(folder, name);
            break;
        }
    }
    return info;
}

namespace {

std::optional<ProjectInfo> detectFrom(const QUrl& url, const QUrl& limit, int levels,
                                      const QList<QByteArray>* namesOfFirst) {
    // Both paths are brought to standard form because the loop compares them as plain bytes.
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    const QByteArray limitPath = FileUrl::standardizedPath(FileUrl::path(limit));
    for (int level = 0; level < levels; ++level) {
        // Tested before the folder is read, so the limit itself is never examined. From /a/b/c
        // with limit /a and 5 levels, /a/b/c and /a/b are read and the search ends at /a.
        if (path == limitPath || path == "/") return std::nullopt;
        const QUrl folder = FileUrl::fromPath(path, true);
        auto info =
            level == 0 && namesOfFirst ? ProjectInfo::read(folder, *namesOfFirst) : ProjectInfo::read(folder);
        if (info) return info;
        path = FileUrl::parentPath(path);
    }
    return std::nullopt;
}

} // namespace

std::optional<ProjectInfo> ProjectInfo::detect(const QUrl& url, const QUrl& limit, int levels) {
    return detectFrom(url, limit, levels, nullptr);
}

std::optional<ProjectInfo> ProjectInfo::detect(const QUrl& url, const QUrl& limit, int levels,
                                               const QList<QByteArray>& namesOfFirst) {
    return detectFrom(url, limit, levels, &namesOfFirst);
}

} // namespace kestrove
