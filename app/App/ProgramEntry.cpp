/*
 * Decides what a launch does before the main application object exists: it either ends the process
 * with an exit status or lets the normal start go on. runBeforeApplication drives the rest in a
 * fixed order: script actions, help and version, refused addresses, the self-test and the
 * intelligence test, the private home, and last the carrying over of earlier data. Runs that end
 * early therefore never reach the migration. The private home works through environment variables,
 * so they must be set before the program is started again. The settings functions share the
 * standard UserDefaults.
 */
#include "App/ProgramEntry.h"

#include "App/AutomationCommand.h"
#include "App/Wiring.h"

#include "FileOps/SelfTest/SelfTest.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "Tools/Small/IntelligenceCheck.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/HeldFolder.h"
#include "platform/PathCalls.h"
#include "platform/Processes.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::ProgramEntry {

namespace {

// Runs this program again as a child, with `argv` (after its first) and the
// current environment, on our terminal, and waits for it: the child's exit
// status (128 + the signal that ended it), or -1 when it couldn't be started.
int runAgainAndWait(char** argv) {
    // The loop relies on the null pointer that ends argv, and skips the program's own name.
    QList<QByteArray> arguments;
    for (char** argument = argv + 1; *argument; ++argument)
        arguments.append(*argument);
    ChildProcess child;
    child.setStreams(ChildProcess::Streams::inherited);
    // This path names the running binary itself, so the start doesn't depend on how argv[0] was
    // spelled or on PATH.
    if (!child.start("/proc/self/exe", arguments, ChildProcess::environment())) return -1;
    const ChildProcess::Result result = child.communicate({});
    // A negative exit status is taken to mean that a signal ended the child: signal 9 gives 128 +
    // 9 = 137.
    return result.exitStatus >= 0 ? result.exitStatus : 128 + result.termSignal;
}

// Once this key is true, migrateSettings returns without looking at the earlier file again.
const QString migratedKey = QStringLiteral("MigratedOldName");

// Kept in lower case, because schemeOf lowers what it returns before the two are compared.
const QStringList serverSchemes = {QStringLiteral("sftp"), QStringLiteral("smb"),  QStringLiteral("ftp"),
                                   QStringLiteral("dav"),  QStringLiteral("davs"), QStringLiteral("nfs")};

// The scheme of a URL-like argument ("sftp" of "sftp://host"), lower case;
// empty when the text before the first colon can't be one.
QString schemeOf(const QString& argument) {
    const qsizetype colon = argument.indexOf(u':');
    // Covers both no colon (-1) and a colon in first place (0).
    if (colon < 1) return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = argument.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        // The first character must be a letter; digits, plus, minus and dot count only after it.
        // "notes:1.txt" gives "notes", while "./sftp:a" gives nothing because it starts with a
        // dot, which makes it a way to name such a file as a path.
        if (!letter && !(i > 0 && other)) return {};
    }
    return argument.left(colon).toLower();
}

void printTo(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Help and version are answered before anything else, without a display.
std::optional<int> answerHelpOrVersion(const QStringList& arguments) {
    // The first match in argument order wins, so "--version --help" prints the version. Values of
    // other switches are looked at too.
    for (const QString& a : arguments.mid(1)) {
        if (a == u"--help" || a == u"-h") {
            printTo(stdout, usage());
            return 0;
        }
        if (a == u"--version") {
            printTo(stdout, versionText());
            return 0;
        }
    }
    return std::nullopt;
}

// An address no part of the program opens ends the launch with a message,
// before any window or running instance is involved.
std::optional<int> refuseUnknownAddresses(const QStringList& arguments) {
    // The first such address ends the launch with status 2, even when the places before it could
    // be opened.
    for (const QString& place : placeArguments(arguments.mid(1))) {
        if (placeKind(place) != PlaceKind::unknownScheme) continue;
        printTo(stderr, QStringLiteral("kestrove: \u201C%1\u201D can't be opened: Kestrove doesn't open "
                                       "\u201C%2:\u201D addresses.\nIt opens folders and files, sftp:, smb:, "
                                       "ftp:, dav:, davs: and nfs: locations, and trash:.\n")
                            .arg(place, schemeOf(place)));
        return 2;
    }
    return std::nullopt;
}

} // namespace

PlaceKind placeKind(const QString& argument) {
    const QString scheme = schemeOf(argument);
    if (scheme.isEmpty()) return PlaceKind::path;
    if (scheme == u"kestrove") return PlaceKind::command;
    if (scheme == u"file") return PlaceKind::fileUrl;
    if (serverSchemes.contains(scheme)) return PlaceKind::server;
    if (scheme == u"trash") return PlaceKind::trash;
    if (argument.mid(scheme.size() + 1).startsWith(QStringLiteral("//"))) return PlaceKind::unknownScheme;
    return PlaceKind::path;
}

QStringList placeArguments(const QStringList& arguments) {
    static const QStringList takesValue = {QStringLiteral("--snapshot"), QStringLiteral("--actions"),
                                           QStringLiteral("--scale"), QStringLiteral("--intelligence-test")};
    QStringList places;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Steps over the value as well, whatever it looks like: "--scale 2 /a" leaves just "/a".
        // When the switch comes last, the extra step merely ends the loop.
        if (takesValue.contains(a)) {
            ++i;
            continue;
        }
        if (a.startsWith(u'-')) continue;
        places.append(a);
    }
    return places;
}

QString usage() {
    return QStringLiteral(
               "Usage: kestrove [OPTION]... [PLACE]...\n"
               "Browse, copy and organize your files.\n"
               "\n"
               "Each PLACE opens in a window (in the running Kestrove when there is one):\n"
               "  a folder or file        a path, or a file:// URL; a file is shown selected\n"
               "  a network location      sftp://, smb://, ftp://, dav://, davs:// or nfs://,\n"
               "                          mounted as with Go \u203A Connect to Server\n"
               "  trash:///               the Trash\n"
               "  kestrove://COMMAND      a command URL (open, reveal, search, palette)\n"
               "\n"
               "Options:\n"
               "  --action NAME [ARG]...  run an action for scripts (below)\n"
               "  --self-test             check the file operations on scratch volumes, then exit\n"
               "  --demo                  play the demo in a private home folder\n"
               "  -h, --help              show this help and exit\n"
               "      --version           show the version and exit\n"
               "\n") +
           AutomationCommand::usage() + u'\n';
}

QString versionNumber() {
    // The macro must expand to a string literal, since QStringLiteral builds its data at compile
    // time.
    return QStringLiteral(KESTROVE_VERSION);
}

QString versionText() {
    return QStringLiteral("Kestrove %1\n").arg(versionNumber());
}

Switches switches(const QStringList& arguments) {
    Switches s;
    s.selfTest = arguments.contains(QStringLiteral("--self-test"));
    const qsizetype intelligence = arguments.indexOf(QStringLiteral("--intelligence-test"));
    s.intelligenceTest = intelligence >= 0;
    // The next argument is taken as it stands, even if it is another switch. With none after it
    // the test is still asked for, with an empty file name.
    if (intelligence >= 0 && intelligence + 1 < arguments.size())
        s.intelligenceFile = arguments.at(intelligence + 1);
    s.e2e = arguments.contains(QStringLiteral("--e2e"));
    s.snapshot = arguments.contains(QStringLiteral("--snapshot"));
    s.demo = arguments.contains(QStringLiteral("--demo"));
    return s;
}

// Starts from RunMode's defaults and turns things off in widening groups. A demo gets the first
// group, a snapshot the first two and a self-check all three, because scripted() is true for each
// of them.
RunMode runMode(const Switches& switches) {
    RunMode mode;
    if (switches.scripted()) {
        mode.keepsUndoHistory = false;
        mode.prunesServerCopies = false;
        mode.offersTour = false;
    }
    if (switches.e2e || switches.snapshot) {
        mode.showsStartPage = false;
        mode.measuresDiskGrowth = false;
    }
    if (switches.e2e) {
        mode.showsAlerts = false;
        mode.postsNotifications = false;
        mode.writesWidgetFeed = false;
        mode.fetchesMapTiles = false;
    }
    return mode;
}

bool migrateSupportFolder(const QByteArray& dataHome) {
    const QByteArray earlier = FileUrl::joinPath(dataHome, "Brindle");
    const QByteArray current = FileUrl::joinPath(dataHome, "Kestrove");
    // False also comes back when there is nothing to do or the copy fails. As long as the current
    // folder is absent, the next launch tries again.
    if (!PathCalls::isFolder(earlier) || PathCalls::exists(current)) return false;
    // Copied into a hidden folder first and renamed into place whole, so an
    // interrupted copy never looks like a finished support folder. The
    // hidden folder has one name, locked while a copy runs: what a copy cut
    // short by a crash left there goes with the next launch's copy.
    const QByteArray staging =
        FileUrl::joinPath(dataHome, QByteArray(TemporaryNames::partialPrefix) + "support-folder");
    HeldFolder held(staging);
    // Another launch copying now finishes the work.
    if (!held.isHeld()) return false;
    // Looked at again under the lock: another launch may have finished its copy between the first
    // check and the moment the lock was taken.
    if (PathCalls::exists(current)) {
        held.remove();
        return false;
    }
    // What an interrupted copy left.
    held.empty();
    bool copied = false;
    try {
        TransferEngine engine(TrashCan::system(), false);
        engine.setJournal(false);
        const auto record = engine.run(TransferEngine::Mode::copy, {FileUrl::fromPath(earlier, true)},
                                       FileUrl::fromPath(staging, true), [](const Conflict&) {
                                           // The staging folder was just emptied, so no conflict
                                           // is expected; one that does come up stops the copy.
                                           return ConflictAnswer{ConflictChoice::stop, true};
                                       });
        // A copy with failures or a cancelled one doesn't count, so a partial folder is never
        // renamed into place.
        copied = record && record->failures().isEmpty() && !record->wasCancelled;
    } catch (const std::exception&) {
        copied = false;
    }
    const QByteArray staged = FileUrl::joinPath(staging, "Brindle");
    // A folder that has appeared at the current name meanwhile is not replaced: the rename fails
    // and the function returns false.
    if (copied)
        copied = FileCalls::renameNoReplace(AT_FDCWD, staged.constData(), AT_FDCWD, current.constData()) == 0;
    // Runs after success and failure alike; after a successful rename the copied folder has
    // already left the staging folder.
    held.remove();
    return copied;
}

QStringList migrateSettings(bool e2e) {
    UserDefaults& defaults = UserDefaults::standard();
    QStringList copied;
    // A self-check run returns before the key is set, so it doesn't use up the one-time copy.
    if (e2e || defaults.boolValue(migratedKey)) return copied;
    const QByteArray earlierFile = FileUrl::joinPath(FileUrl::joinPath(SupportPaths::configHome(), "Brindle"),
                                                     "app.brindle.Brindle.json");
    const auto data = AtomicFile::read(earlierFile);
    if (data) {
        // Text that doesn't parse gives an empty object, so nothing is copied.
        const QJsonObject earlier = QJsonDocument::fromJson(*data).object();
        for (auto it = earlier.begin(); it != earlier.end(); ++it) {
            if (!defaults.storedValue(it.key()).isUndefined()) continue;
            defaults.setValue(it.key(), it.value());
            copied.append(it.key());
        }
    }
    // Set after the loop: a launch cut short earlier starts over next time, and keys already
    // stored are skipped.
    defaults.setValue(migratedKey, true);
    return copied;
}

QJsonObject captureSettings() {
    return UserDefaults::standard().dictionaryRepresentation();
}

// The first pass removes keys added since the capture, the second writes back those changed or
// removed. With {a:1, b:2} captured and {a:1, c:3} now, c is removed, b is written and a is left
// alone. A missing key reads as undefined, which differs from any stored value.
void restoreSettings(const QJsonObject& settings) {
    UserDefaults& defaults = UserDefaults::standard();
    const QJsonObject now = defaults.dictionaryRepresentation();
    for (auto it = now.begin(); it != now.end(); ++it)
        if (!settings.contains(it.key())) defaults.remove(it.key());
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (now.value(it.key()) != it.value()) defaults.setValue(it.key(), it.value());
}

QByteArray workingFolder() {
    return Processes::workingFolder();
}

QByteArray makePrivateHome() {
    QByteArray base = qgetenv("TMPDIR");
    // An unset or relative TMPDIR falls back to /tmp, because the result becomes HOME and must not
    // depend on the working folder.
    if (!base.startsWith('/')) base = "/tmp";
    QByteArray templ = FileUrl::joinPath(base, "kestrove-e2e-home-XXXXXXXX");
    templ = PathCalls::makeUniqueFolder(templ);
    if (templ.isEmpty()) return {};
    // Parents come before their subfolders: ".local" must exist before ".local/share" is made.
    for (const char* sub :
         {".config", ".cache", ".local", ".local/share", ".local/state", "tmp", "runtime"}) {
        if (!PathCalls::makeFolder(FileUrl::joinPath(templ, sub), 0700)) return {};
    }
    return templ;
}

// Changes this process's environment, which a program started afterwards takes over. The paths
// must match the folders makePrivateHome creates.
void usePrivateHome(const QByteArray& home) {
    qputenv("CFFIXED_USER_HOME", home);
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", FileUrl::joinPath(home, ".config"));
    qputenv("XDG_CACHE_HOME", FileUrl::joinPath(home, ".cache"));
    qputenv("XDG_DATA_HOME", FileUrl::joinPath(home, ".local/share"));
    qputenv("XDG_STATE_HOME", FileUrl::joinPath(home, ".local/state"));
    qputenv("XDG_RUNTIME_DIR", FileUrl::joinPath(home, "runtime"));
    qputenv("TMPDIR", FileUrl::joinPath(home, "tmp"));
}

std::optional<int> runBeforeApplication(int argc, char** argv) {
    QList<QByteArray> given;
    for (int i = 1; i < argc; ++i)
        given.append(QByteArray(argv[i]));
    // Parsed from the raw bytes, before the conversion to QString below, which could alter a file
    // name that isn't valid text.
    if (const std::optional<AutomationCommand::Request> action = AutomationCommand::parse(given)) {
        // An action for scripts: answered here or by the running Kestrove, without a window.
        // Answered here, documents are looked into as the window does, through readers that need
        // the GUI module (never a screen: the platform is the off-screen one, for this process only).
        QList<char*> platformArgv(argv, argv + argc);
        // Writable arrays, because Qt takes non-const argument strings; they, the list and the
        // count must outlive the application object. Qt may also take arguments out of the list,
        // which is a copy, so argv keeps its own.
        char platformSwitch[] = "-platform";
        char offscreen[] = "offscreen";
        platformArgv << platformSwitch << offscreen << nullptr;
        // Counts the two added entries but not the closing null: 3 arguments become 5.
        int platformArgc = argc + 2;
        QGuiApplication application(platformArgc, platformArgv.data());
        Wiring::installDocumentReaders();
        return AutomationCommand::run(*action, workingFolder(),
                                      QFile::encodeName(QCoreApplication::applicationFilePath()), stdout,
                                      stderr);
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<int> answered = answerHelpOrVersion(arguments)) return answered;
    if (const std::optional<int> refused = refuseUnknownAddresses(arguments)) return refused;
    const Switches s = switches(arguments);
    if (s.selfTest) {
        // Only for the system bus (UDisks2) a normal user's run talks to.
        QCoreApplication core(argc, argv);
        return SelfTest::run() ? 0 : 1;
    }
    if (s.intelligenceTest) return IntelligenceCheck::run(s.intelligenceFile);
    // The variable marks a run already inside a private home. usePrivateHome sets it, so the
    // program started again passes this block instead of making another home.
    if ((s.e2e || s.demo) && !qEnvironmentVariableIsSet("CFFIXED_USER_HOME")) {
        // A self-check or a demo never runs against the user's real data: it
        // starts again inside a private home, or not at all.
        const QByteArray home = makePrivateHome();
        if (home.isEmpty()) {
            std::puts("FAIL  private home");
            return 1;
        }
        usePrivateHome(home);
        if (s.demo) {
            // The demo's home goes once it has played; a volume still
            // mounted inside it is left alone.
            const int code = runAgainAndWait(argv);
            PathCalls::removeTreeOnItsDisk(home);
            return code < 0 ? 1 : code;
        }
        // The lines after this are reached only when the call returns, which is treated as
        // failure.
        Processes::runAgain(argv);
        std::puts("FAIL  private home");
        return 1;
    }
    // Neither result is checked, so a failed migration doesn't stop the launch. Inside a private
    // home the paths looked at are that home's.
    migrateSupportFolder(SupportPaths::dataHome());
    migrateSettings(s.e2e);
    return std::nullopt;
}

} // namespace kestrove::ProgramEntry
