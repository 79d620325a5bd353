// Reading sftp's long listings. sftp prints names so that some of them can be
// read more than one way (a literal "\201" and the byte 0x81 look the same;
// a line feed in a name continues it on the next line), so a listing is read
// in two steps: the lines as printed, then each printed name confirmed where
// it has more than one reading, before any item is made of it.
#include "FileCore/Remote/RemoteText.h"
#include "FileCore/Remote/SFTPClient.h"
#include "platform/FileName.h"

#include <QDateTime>
#include <QSet>

namespace kestrove {

namespace {

bool isEscaped(unsigned char byte) {
    if (byte == '\t' || byte == '\n' || byte == '\r') return false;
    return byte < 0x20 || byte >= 0x7f;
}

bool isOctal(char16_t c) {
    return c >= u'0' && c <= u'7';
}

// The value of the escape "\ooo" at `i`, when there is one that sftp could
// have printed for a byte.
std::optional<unsigned char> escapeAt(const QString& text, qsizetype i) {
    if (i + 3 >= text.size()) return std::nullopt;
    if (text[i] != u'\\' || !isOctal(text[i + 1].unicode()) || !isOctal(text[i + 2].unicode()) ||
        !isOctal(text[i + 3].unicode()) || text[i + 1] > u'3')
        return std::nullopt;
    const auto value =
        static_cast<unsigned char>(((text[i + 1].unicode() - u'0') << 6) |
                                   ((text[i + 2].unicode() - u'0') << 3) | (text[i + 3].unicode() - u'0'));
    if (value == 0 || !isEscaped(value)) return std::nullopt;
    return value;
}

// The date the calendar makes of the components, lenient like a calendar:
// days, hours and minutes beyond their ranges carry over.
std::optional<Date> makeLocalDate(int year, int month, int day, int hour, int minute) {
    const QDate first(year, month, 1);
    if (!first.isValid()) return std::nullopt;
    const QDate date = first.addDays(day - 1);
    if (!date.isValid()) return std::nullopt;
    QDateTime moment;
    if (hour >= 0 && hour < 24 && minute >= 0 && minute < 60)
        moment = QDateTime(date, QTime(hour, minute), Qt::LocalTime);
    else
        moment =
            QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(int64_t(hour) * 3600 + int64_t(minute) * 60);
    if (!moment.isValid()) return std::nullopt;
    return Date::fromDateTime(moment);
}

// A count small enough for a calendar component.
std::optional<int> smallCount(QStringView text) {
    const auto value = RemoteText::parseCount(text);
    if (!value || *value > 1000000) return std::nullopt;
    return int(*value);
}

// Cuts the eight columns before the name; the index where the name part
// begins, or -1 when the line isn't an entry line.
qsizetype cutColumns(const QString& line, QStringList& columns) {
    columns.clear();
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (columns.size() < 8) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= n) break;
        const qsizetype start = i;
        while (i < n && line[i] != u' ' && line[i] != u'\t')
            ++i;
        columns.append(line.mid(start, i - start));
    }
    if (columns.size() != 8) return -1;
    const QString& mode = columns[0];
    if (mode.size() < 10 || !QStringLiteral("-dlpscb").contains(mode[0])) return -1;
    return i;
}

// The last component of a printed path: the name sftp printed for an entry.
QString lastComponent(QString printed) {
    while (printed.size() > 1 && printed.endsWith(u'/'))
        printed.chop(1);
    const qsizetype slash = printed.lastIndexOf(u'/');
    if (slash >= 0) printed = printed.mid(slash + 1);
    return printed;
}

} // namespace

const QString& SFTPClient::unclearMark() {
    static const QString mark = QStringLiteral(" \u2047unclear name\u2047");
    return mark;
}

QString SFTPClient::printedName(const QByteArray& name) {
    QByteArray out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (isEscaped(byte)) {
            out += '\\';
            out += char('0' + (byte >> 6));
            out += char('0' + ((byte >> 3) & 7));
            out += char('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return QString::fromLatin1(out);
}

QList<QByteArray> SFTPClient::readings(const QString& printed, qsizetype limit) {
    // The printed text in pieces: plain bytes, and escapes that may be a byte
    // or the four characters as they are.
    struct Piece {
        QByteArray literal;
        std::optional<unsigned char> byte;
    };
    QList<Piece> pieces;
    const QByteArray text = FileName::encode(printed);
    const QString latin = QString::fromLatin1(text);
    int choices = 0;
    for (qsizetype i = 0; i < latin.size();) {
        if (const auto value = escapeAt(latin, i)) {
            pieces.append(Piece{text.mid(i, 4), value});
            ++choices;
            i += 4;
            continue;
        }
        if (pieces.isEmpty() || pieces.last().byte) pieces.append(Piece{});
        pieces.last().literal += text[i];
        ++i;
    }
    const auto make = [&](uint64_t literalMask) {
        QByteArray name;
        int k = 0;
        for (const Piece& piece : pieces) {
            if (!piece.byte)
                name += piece.literal;
            else if ((literalMask >> k++) & 1)
                name += piece.literal;
            else
                name += char(*piece.byte);
        }
        return name;
    };
    QList<QByteArray> result{make(0)};
    if (choices == 0) return result;
    // Every escape as written next, then the mixtures, while few enough.
    const uint64_t all = choices >= 64 ? ~uint64_t(0) : (uint64_t(1) << choices) - 1;
    if (result.size() < limit) result.append(make(all));
    if (choices <= 16)
        for (uint64_t mask = 1; mask < all && result.size() < limit; ++mask)
            result.append(make(mask));
    return result;
}

QList<SFTPClient::ListedLine> SFTPClient::parseLines(const QString& text, Date now) {
    QList<ListedLine> lines;
    QStringList columns;
    bool continuable = false;
    const QStringList raw = text.split(u'\n');
    for (qsizetype index = 0; index < raw.size(); ++index) {
        const QString& line = raw[index];
        const qsizetype nameStart = cutColumns(line, columns);
        if (nameStart < 0) {
            // sftp prints a line feed of a name as it is: the name goes on.
            // The output's own last line feed ends the text with an empty line.
            const bool last = index == raw.size() - 1 && line.isEmpty();
            if (continuable && !last)
                lines.last().printed += u'\n' + line;
            else
                continuable = false;
            continue;
        }
        ListedLine entry;
        entry.type = columns[0][0];
        entry.mode = columns[0];
        QString name = line.mid(nameStart);
        if (name.startsWith(u' ')) name.remove(0, 1);
        entry.printed = name;
        entry.size = RemoteText::parseCount(columns[4]).value_or(0);
        entry.modified = parseDate(columns[5], columns[6], columns[7], now);
        lines.append(entry);
        continuable = true;
    }
    return lines;
}

QList<RemoteItem> SFTPClient::parseListing(const QString& text, const QString& folder, Date now) {
    const QString base = RemotePath::normalize(folder);
    const QList<ListedLine> lines = parseLines(text, now);
    QHash<QString, int> count;
    for (const ListedLine& line : lines)
        ++count[lastComponent(line.printed)];
    QList<RemoteItem> items;
    for (const ListedLine& line : lines) {
        const QString printed = lastComponent(line.printed);
        if (count.value(printed) != 1) continue;
        const QList<QByteArray> names = readings(printed, 2);
        if (names.size() != 1) continue;
        const QString name = FileName::decode(names.first());
        if (!RemotePath::isUsableName(name)) continue;
        const bool isFolder = line.type == u'd';
        items.append(RemoteItem(RemotePath::normalize(base + u'/' + name), isFolder, isFolder ? 0 : line.size,
                                line.modified, std::nullopt));
    }
    return items;
}

std::optional<Date> SFTPClient::parseDate(const QString& month, const QString& day, const QString& timeOrYear,
                                          Date now) {
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const qsizetype monthIndex = months.indexOf(month);
    if (monthIndex < 0) return std::nullopt;
    const auto dayNumber = smallCount(day);
    if (!dayNumber) return std::nullopt;
    if (timeOrYear.contains(u':')) {
        const QStringList parts = timeOrYear.split(u':', Qt::SkipEmptyParts);
        const int hour = parts.isEmpty() ? 0 : smallCount(parts[0]).value_or(0);
        const int minute = parts.size() < 2 ? 0 : smallCount(parts[1]).value_or(0);
        int year = now.toDateTime().toLocalTime().date().year();
        auto date = makeLocalDate(year, int(monthIndex) + 1, *dayNumber, hour, minute);
        if (date && *date > now.addingSeconds(86400))
            date = makeLocalDate(year - 1, int(monthIndex) + 1, *dayNumber, hour, minute);
        return date;
    }
    // Without a readable year the calendar's first year is taken.
    const int year = smallCount(timeOrYear).value_or(1);
    return makeLocalDate(year, int(monthIndex) + 1, *dayNumber, 0, 0);
}

// ---------------------------------------------------------------- confirming names

namespace {} // namespace

QString SFTPClient::echoLine(const QString& command) {
    return QStringLiteral("sftp> ") + printedName(FileName::encode(command));
}

namespace {

// The standard output of one batch cut at its echo lines: the output of each
// command, or none when the echo lines aren't exactly the commands, once
// each and in order (a name holding a line feed could have forged one).
std::optional<QList<QString>> outputsByCommand(const QString& output, const QStringList& commands) {
    QList<QString> result(commands.size());
    QStringList expected;
    for (const QString& command : commands)
        expected.append(SFTPClient::echoLine(command));
    const QSet<QString> echoes(expected.begin(), expected.end());
    qsizetype current = -1;
    QStringList lines = output.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // after the last line feed
    for (const QString& line : lines) {
        if (echoes.contains(line)) {
            if (current + 1 >= commands.size() || line != expected[current + 1]) return std::nullopt;
            ++current;
            continue;
        }
        if (current < 0) {
            if (!line.isEmpty()) return std::nullopt;
            continue;
        }
        result[current] += line + u'\n';
    }
    if (current != commands.size() - 1) return std::nullopt;
    return result;
}

// What a listing of one exact path showed: nothing (not there, or it
// couldn't be read), a file (a link's target when the link can be followed),
// or a folder (its contents were listed).
struct Probe {
    enum class Kind { none, file, folder } kind = Kind::none;
    SFTPClient::ListedLine line;
};

Probe readProbe(const QString& output, const QString& printedPath, Date now) {
    const QList<SFTPClient::ListedLine> lines = SFTPClient::parseLines(output, now);
    if (lines.isEmpty()) return {};
    if (lines.size() == 1 && lines[0].type != u'd' && lines[0].printed == printedPath)
        return {Probe::Kind::file, lines[0]};
    Probe probe{Probe::Kind::folder, {}};
    for (const SFTPClient::ListedLine& line : lines)
        if (line.type == u'd' && line.printed == printedPath + QStringLiteral("/.")) probe.line = line;
    return probe;
}

// The printed last components of the entries a backslash glob listed.
QSet<QString> globbedNames(const QString& output, const QString& printedFolder, Date now) {
    QSet<QString> names;
    const QString prefix = printedFolder.endsWith(u'/') ? printedFolder : printedFolder + u'/';
    for (const SFTPClient::ListedLine& line : SFTPClient::parseLines(output, now)) {
        if (!line.printed.startsWith(prefix)) continue;
        QString rest = line.printed.mid(prefix.size());
        while (rest.endsWith(u'/'))
            rest.chop(1);
        // A single folder matched is listed with its contents.
        const qsizetype slash = rest.indexOf(u'/');
        names.insert(slash >= 0 ? rest.left(slash) : rest);
    }
    return names;
}

} // namespace

QList<SFTPClient::Entry> SFTPClient::listEntries(const QString& path, const TransferContext& context) const {
    const QString folder = RemotePath::normalize(path);
    const QString remoteFolder = remote(folder);
    // The echo lines are matched exactly: a line of a name (after a line
    // feed in it) may begin like one.
    const QStringList listing{QStringLiteral("ls -lan ") + quote(remoteFolder)};
    const Outcome listed = runBatch(listing, context);
    if (listed.status != 0) throw failure(listed, listing, path, context);
    const auto listedOutput = outputsByCommand(FileName::decode(listed.output), listing);
    if (!listedOutput) throw RemoteError::invalidResponse(QStringLiteral("sftp's listing couldn't be read."));
    const Date now = Date::now();
    const QList<ListedLine> lines = parseLines(listedOutput->first(), now);

    struct Group {
        QString printed;
        QList<ListedLine> lines;
        QList<QByteArray> names;
    };
    QList<Group> groups;
    QHash<QString, qsizetype> groupOf;
    for (const ListedLine& line : lines) {
        const QString printed = lastComponent(line.printed);
        if (printed == u"." || printed == u"..") continue;
        auto it = groupOf.find(printed);
        if (it == groupOf.end()) {
            it = groupOf.insert(printed, groups.size());
            groups.append({printed, {}, readings(printed)});
        }
        groups[*it].lines.append(line);
    }

    // Escapes that may be a literal backslash: names that really hold one
    // are listed by a glob for a backslash; a printed name it doesn't list
    // can only be the reading with every escape a byte.
    const QString printedFolder = printedName(FileName::encode(remoteFolder));
    bool escapes = false;
    for (const Group& group : groups)
        escapes = escapes || group.names.size() > 1;
    QSet<QString> withBackslash;
    if (escapes) {
        const QString base =
            quote(remoteFolder) + (remoteFolder.endsWith(u'/') ? QString() : QStringLiteral("/"));
        const QStringList commands{QStringLiteral("-ls -lan ") + base + QStringLiteral("*[\\\\]*"),
                                   QStringLiteral("-ls -lan ") + base + QStringLiteral(".*[\\\\]*")};
        const Outcome outcome = runBatch(commands, context);
        // Each command may fail on its own; the batch fails only when sftp does.
        if (outcome.status != 0) throw failure(outcome, commands, path, context);
        const auto outputs = outputsByCommand(FileName::decode(outcome.output), commands);
        if (!outputs) {
            for (const Group& group : groups)
                if (group.names.size() > 1) withBackslash.insert(group.printed);
        } else {
            for (const QString& text : *outputs)
                withBackslash.unite(globbedNames(text, printedFolder, now));
        }
    }

    // Which names each group may stand for, and which of them to look at one
    // by one: groups of several lines, links, and escapes a backslash may
    // have written.
    struct Check {
        qsizetype group;
        QByteArray name;
        QString command;
    };
    QList<Check> checks;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        Group& group = groups[g];
        if (group.names.size() > 1 && !withBackslash.contains(group.printed)) {
            group.names = {group.names.first()};
            if (group.names.first().contains('\\')) group.names.clear(); // it would have been listed
        }
        const bool isLink = std::any_of(group.lines.begin(), group.lines.end(),
                                        [](const ListedLine& line) { return line.type == u'l'; });
        if (group.names.size() == 1 && group.lines.size() == 1 && !isLink) continue;
        for (const QByteArray& name : group.names) {
            const QString decoded = FileName::decode(name);
            if (!RemotePath::isUsableName(decoded) || decoded.contains(u'\n') || decoded.contains(u'\r'))
                continue;
            const QString command =
                QStringLiteral("-ls -lan ") + quote(remote(RemotePath::join(folder, decoded)));
            if (FileName::encode(command).size() > maxCommandBytes) continue;
            checks.append({g, name, command});
        }
    }
    QSet<qsizetype> checkedGroups;
    for (const Check& check : checks)
        checkedGroups.insert(check.group);
    QHash<qsizetype, QList<std::pair<QByteArray, Probe>>> found;
    if (!checks.isEmpty()) {
        QStringList commands;
        for (const Check& check : checks)
            commands.append(check.command);
        const Outcome outcome = runBatch(commands, context);
        // Each command may fail on its own; the batch fails only when sftp does.
        if (outcome.status != 0) throw failure(outcome, commands, path, context);
        const auto outputs = outputsByCommand(FileName::decode(outcome.output), commands);
        if (outputs) {
            for (qsizetype i = 0; i < checks.size(); ++i) {
                const QString printedPath = printedName(
                    FileName::encode(remote(RemotePath::join(folder, FileName::decode(checks[i].name)))));
                const Probe probe = readProbe((*outputs)[i], printedPath, now);
                if (probe.kind != Probe::Kind::none) found[checks[i].group].append({checks[i].name, probe});
            }
        }
    }

    QList<Entry> entries;
    const auto item = [&](const QByteArray& name, bool isFolder, const ListedLine& line) {
        return RemoteItem(RemotePath::join(folder, FileName::decode(name)), isFolder,
                          isFolder ? 0 : line.size, line.modified, std::nullopt);
    };
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        // Any line of a link makes the entry a link: a folder it names is
        // never walked into by a deletion.
        const bool isLink = std::any_of(group.lines.begin(), group.lines.end(),
                                        [](const ListedLine& line) { return line.type == u'l'; });
        if (!checkedGroups.contains(g) && group.names.size() == 1 && group.lines.size() == 1) {
            const ListedLine& line = group.lines.first();
            if (RemotePath::isUsableName(FileName::decode(group.names.first())))
                entries.append({item(group.names.first(), line.type == u'd', line), isLink, false});
            continue;
        }
        const QList<std::pair<QByteArray, Probe>> confirmed = found.value(g);
        // A single line whose one name is certain keeps its own facts when a
        // link's target can't be read.
        if (confirmed.isEmpty() && group.names.size() == 1 && group.lines.size() == 1) {
            const ListedLine& line = group.lines.first();
            if (RemotePath::isUsableName(FileName::decode(group.names.first())))
                entries.append({item(group.names.first(), line.type == u'd', line), isLink, false});
            continue;
        }
        qsizetype shown = 0;
        for (const auto& [name, probe] : confirmed) {
            // Facts of the exact name; a link's facts are its target's.
            ListedLine line = probe.line;
            const bool isFolder = probe.kind == Probe::Kind::folder;
            if (isFolder && line.printed.isEmpty()) line = group.lines.value(shown, group.lines.first());
            entries.append({item(name, isFolder, line), isLink, false});
            ++shown;
        }
        // Lines no confirmed name accounts for are shown as printed, marked.
        for (qsizetype i = shown; i < group.lines.size(); ++i) {
            const ListedLine& line = group.lines[i];
            const QString name = group.printed + unclearMark();
            if (!RemotePath::isUsableName(name)) continue;
            entries.append({RemoteItem(RemotePath::join(folder, name), line.type == u'd',
                                       line.type == u'd' ? 0 : line.size, line.modified, std::nullopt),
                            isLink, true});
        }
    }
    return entries;
}

} // namespace kestrove
