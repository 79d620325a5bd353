/*
 * Turns the words after "--action" into one request and carries it out, either by a call to the
 * running Kestrove over the session bus or, for the requests that only give files back, in this
 * process. parse splits the command line; run checks the result against a table of shapes, chooses
 * where the work happens, starts Kestrove if it has to, and prints the paths that come back. The
 * shape has to be checked first, because callFor and runHere index the arguments without looking
 * at their count.
 */
#include "App/AutomationCommand.h"

#include "App/Automation.h"
#include "App/AutomationService.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/Processes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

namespace kestrove::AutomationCommand {

namespace {

// How long a started Kestrove may take to offer its interface.
constexpr int startWaitMs = 30000;
// A search of the Library may take long; the call waits for it.
constexpr int callWaitMs = 10 * 60 * 1000;

// How many arguments a name takes, both ends included, and whether the action needs the
// application: with `showsSomething` false it can run in this process.
struct Shape {
    const char* name;
    int least;
    int most; // -1: any number
    bool showsSomething;
};

const Shape shapes[] = {
    {"find-files", 1, 2, false},       {"latest-download", 0, 0, false}, {"search", 1, 1, true},
    {"search-by-meaning", 0, 1, true}, {"sort-downloads", 0, 0, true},   {"reveal", 1, -1, true},
};

// Null for an unknown name and for a wrong number of arguments alike, so both end in the usage
// text. "find-files" with three arguments is refused, as 3 > 2; "reveal" with forty passes, as its
// upper end is -1.
const Shape* shapeOf(const Request& request) {
    for (const Shape& shape : shapes)
        if (request.name == QLatin1String(shape.name)) {
            const int n = int(request.arguments.size());
            if (n < shape.least || (shape.most >= 0 && n > shape.most)) return nullptr;
            return &shape;
        }
    return nullptr;
}

// Relative paths are resolved before they leave this process: the running Kestrove has a working
// folder of its own, where the same words could mean another file.
QByteArray absolute(const QByteArray& path, const QByteArray& workingFolder) {
    if (path.startsWith('/')) return path;
    return FileUrl::joinPath(workingFolder, path);
}

QString text(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

// Each path as its bytes and a NUL (`nul`), else one a line: escaped on a
// terminal, where a name's control characters would act, as they are into
// a pipe or file.
void printPaths(const QStringList& paths, FILE* out, bool nul) {
    const bool terminal = !nul && Processes::writesToTerminal(out);
    for (const QString& path : paths) {
        QByteArray bytes = FileName::encode(path);
        if (terminal) bytes = terminalText(bytes);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
        std::fputc(nul ? '\0' : '\n', out);
    }
    std::fflush(out);
}

// The length of the UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not one.
int utf8Sequence(const QByteArray& bytes, qsizetype at, char32_t* codePoint) {
    // Read as unsigned: a plain char may be signed, and bytes from 0x80 up would then compare as
    // negative.
    const auto byte = [&](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    int length = 0;
    char32_t value = 0;
    // The lead byte gives the length and the top bits of the value. 0xC0 and 0xC1 could only begin
    // overlong forms and 0xF5 upward lies past U+10FFFF, so they end in the last branch, as a
    // continuation byte without a lead does.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the path is refused before its missing bytes are read.
    if (at + length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 AE begins as 0x2, becomes 0x80 and then
        // 0x202E.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

void printLine(FILE* to, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// A reply that failed holds the default value, false, so a bus that can't be asked counts as one
// without Kestrove.
bool served(const QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.interface();
    return names && names->isServiceRegistered(AutomationService::busName).value();
}

// The arguments follow the order and types of the adaptor's slots, as D-Bus finds a method by its
// signature. The name was checked by shapeOf, so what is left at the end can only be "reveal".
QDBusMessage callFor(const Request& request, const QByteArray& workingFolder) {
    auto call = [](const char* method) {
        return QDBusMessage::createMethodCall(AutomationService::busName, AutomationService::objectPath,
                                              AutomationService::interfaceName, QString::fromLatin1(method));
    };
    const QList<QByteArray>& a = request.arguments;
    if (request.name == u"find-files") {
        QDBusMessage m = call("FindFiles");
        const QString folder = a.size() > 1 ? FileName::decode(absolute(a[1], workingFolder)) : QString();
        // An empty folder stands for none: the service then scans the Library's places.
        m << text(a[0]) << folder << Automation::defaultLimit;
        return m;
    }
    if (request.name == u"latest-download") return call("LatestDownload");
    if (request.name == u"search") return call("Search") << text(a[0]);
    if (request.name == u"search-by-meaning")
        return call("SearchByMeaning") << (a.isEmpty() ? QString() : text(a[0]));
    if (request.name == u"sort-downloads") return call("SortDownloads");
    QStringList paths;
    for (const QByteArray& path : a)
        paths.append(FileName::decode(absolute(path, workingFolder)));
    return call("Reveal") << paths;
}

// The two file actions, here and without a window.
QList<QByteArray> runHere(const Request& request, const QByteArray& workingFolder) {
    if (request.name == u"find-files")
        return Automation::findFiles(
            text(request.arguments[0]),
            request.arguments.size() > 1 ? absolute(request.arguments[1], workingFolder) : QByteArray(),
            Automation::defaultLimit);
    // Only "latest-download" gets this far: run comes here with the shapes that show nothing, and
    // there are two.
    const std::optional<QByteArray> latest = Automation::latestDownload();
    return latest ? QList<QByteArray>{*latest} : QList<QByteArray>{};
}

} // namespace

// The first "--action" counts and the words before it are ignored. From `--action find-files -0
// report` come the name "find-files", `nul` set and the single argument "report".
std::optional<Request> parse(const QList<QByteArray>& arguments) {
    const qsizetype at = arguments.indexOf(QByteArrayLiteral("--action"));
    if (at < 0) return std::nullopt;
    Request request;
    // With nothing after "--action" the name stays empty, which fits no shape, so run prints the
    // usage.
    if (at + 1 < arguments.size()) request.name = QString::fromUtf8(arguments[at + 1]);
    for (const QByteArray& word : arguments.mid(at + 2)) {
        // Recognised at any place after the name. A file that is itself called "-0" can be given
        // as "./-0".
        if (word == "-0" || word == "--null")
            request.nul = true;
        else
            request.arguments.append(word);
    }
    return request;
}

// ASCII is judged byte by byte; from 0x80 up utf8Sequence tells how many bytes belong together.
// Doubling the backslash keeps the result unambiguous: a name holding a backslash and an n prints
// as "\\n", a line feed as "\n".
QByteArray terminalText(const QByteArray& path) {
    QByteArray shown;
    shown.reserve(path.size());
    // Padded to two digits, so the byte 0x07 gives "\x07" and not "\x7".
    const auto hex = [&](uchar byte) {
        shown += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    };
    for (qsizetype at = 0; at < path.size();) {
        const uchar byte = uchar(path.at(at));
        if (byte == '\\') {
            shown += "\\\\";
            ++at;
        } else if (byte == '\n' || byte == '\t' || byte == '\r') {
            shown += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
            ++at;
        } else if (byte < 0x80) {
            shown += char(byte);
            ++at;
        } else {
            char32_t codePoint = 0;
            const int length = utf8Sequence(path, at, &codePoint);
            // With length 0 just this one byte is escaped and the walk goes on at the next, so the
            // loop always advances. U+0085, the bytes C2 85, is a whole character and comes out as
            // "\xc2\x85".
            if (length == 0 || (codePoint >= 0x80 && codePoint <= 0x9F)) {
                // Not UTF-8, or a control character of the upper range: each byte escaped.
                for (int i = 0; i < std::max(length, 1); ++i)
                    hex(uchar(path.at(at + i)));
                at += std::max(length, 1);
            } else if ((codePoint >= 0x202A && codePoint <= 0x202E) ||
                       (codePoint >= 0x2066 && codePoint <= 0x2069)) {
                shown += "\\u" + QByteArray::number(uint(codePoint), 16).toUpper();
                at += length;
            } else {
                shown += path.mid(at, length);
                at += length;
            }
        }
    }
    return shown;
}

QString usage() {
    return QStringLiteral("Usage: kestrove --action NAME [ARGUMENTS…]\n"
                          "  find-files QUERY [FOLDER]   the newest files that match, one path per line\n"
                          "  latest-download             the newest file in Downloads\n"
                          "      -0, --null              with these two: each path ended by a NUL byte\n"
                          "  search QUERY                searches the computer in Kestrove\n"
                          "  search-by-meaning [TEXT]    the Search by Meaning page\n"
                          "  sort-downloads              the Downloads Inbox\n"
                          "  reveal PATH…                shows each item in Kestrove");
}

int run(const Request& request, const QByteArray& workingFolder, const QByteArray& program, FILE* out,
        FILE* err) {
    const Shape* shape = shapeOf(request);
    if (!shape) {
        printLine(err, usage());
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool running = bus.isConnected() && served(bus);
    // A missing bus is no obstacle for these: they run here whether there is no bus or nobody
    // holds the name on it.
    if (!running && !shape->showsSomething) {
        QList<QByteArray> paths = runHere(request, workingFolder);
        QStringList shown;
        for (const QByteArray& path : paths)
            shown.append(FileName::decode(path));
        printPaths(shown, out, request.nul);
        // Finding nothing is no failure: no line is printed and the status is still 0.
        return 0;
    }
    if (!bus.isConnected()) {
        printLine(err, QStringLiteral("kestrove: no session bus to reach Kestrove on"));
        return 1;
    }
    if (!running) {
        // Kestrove starts by itself and offers its interface once its window is up.
        if (const int error =
                ChildProcess::startDetached(program, {}, workingFolder, ChildProcess::environment())) {
            printLine(err, QStringLiteral("kestrove: Kestrove couldn't be started (%1)").arg(error));
            return 1;
        }
        QDeadlineTimer deadline(startWaitMs);
        // Asked every 100 ms until the name appears or the 30 seconds are over. The assignment
        // leaves the last answer in `running`, which tells the two endings apart below.
        while (!(running = served(bus)) && !deadline.hasExpired())
            QThread::msleep(100);
        if (!running) {
            printLine(err, QStringLiteral("kestrove: Kestrove didn't answer"));
            return 1;
        }
    }
    const QDBusMessage reply = bus.call(callFor(request, workingFolder), QDBus::Block, callWaitMs);
    // A call refused as busy and Reveal's message about paths it left out arrive as errors too, so
    // both print their text and give status 1.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        printLine(err, QStringLiteral("kestrove: %1").arg(reply.errorMessage()));
        return 1;
    }
    // The actions that show a page answer without arguments and print nothing; the other two
    // answer with one list of paths.
    if (!reply.arguments().isEmpty())
        printPaths(reply.arguments().constFirst().toStringList(), out, request.nul);
    return 0;
}

} // namespace kestrove::AutomationCommand
