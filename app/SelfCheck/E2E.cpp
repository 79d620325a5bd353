#include "SelfCheck/E2E.h"
#include "SelfCheck/E2ELaunch.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/SelfCheckModule.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/PagePresenter.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderContents.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfActions.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SleepInhibitor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <algorithm>
#include <cstdio>

using namespace kestrove;

namespace E2E {

namespace {

int64_t passedCount = 0;
int64_t failedCount = 0;
// The labels printed so far: of checks, and of checks skipped for a gap of
// the platform (a skip's text starts with its check's label, then ": " and
// the reason).
QSet<QString> printedLabels;
// Checks skipped for any other reason (a tool missing, a build not
// installed): they didn't run, and the run says so at its end.
QHash<QString, QString> skippedLabels;

// The reasons a check may be skipped for: what the platform can't give.
const QStringList& platformGaps() {
    static const QStringList gaps = {
#include "PlatformGaps.inc"
    };
    return gaps;
}

// The whole run's time: once it is spent, waits no longer wait, so that a
// broken build ends red in minutes instead of waiting out every step.
QElapsedTimer& runClock() {
    static QElapsedTimer clock;
    return clock;
}
double runBudgetSeconds() {
    bool ok = false;
    const double configured = qEnvironmentVariable("KESTROVE_E2E_BUDGET").toDouble(&ok);
    return ok && configured > 0 ? configured : 1200.0;
}
bool budgetSpent = false;

// The group of steps running now, and whether one of its checks failed:
// its later steps build on the earlier ones, so their waits are cut short.
// Each further check of the group that fails right after a failed one halves
// the cut (steps that fail one after another are past saving), unless it
// waited on a command (see below); a check that passes gives the cut back
// its first length.
QString currentGroup;
bool groupFailed = false;
double groupCut = 0; // once groupFailed
constexpr double waitAfterFailure = 2.0;
constexpr double shortestGroupCut = 0.25;
// Once any check has failed, the run is red: the groups after it share the
// window and the fixture it may have left unlike what they expect, so their
// waits are cut short too (a working step answers well within this).
bool runFailed = false;
constexpr double waitAfterRunFailure = 5.0;
// The command the waits since the last check wait on (Undo), and the
// commands that a check which waited on them has failed for: the later
// waits on those wait a moment only (a working Undo answers in a fraction of
// it). Undo is checked in almost every group; a broken Undo would otherwise
// have each of those checks wait out its group's cut time.
QString awaitedCommand;
QSet<QString> failedCommands;
constexpr double waitOnFailedCommand = 1.0;

// Every check the sources make with a label of their own: the label, or
// only its fixed beginning where the label goes on with a figure.
struct RegisteredCheck {
    QString label;
    bool beginning = false;
};
const QList<RegisteredCheck>& registeredChecks() {
    static const QList<RegisteredCheck> checks = {
#include "CheckLabels.inc"
    };
    return checks;
}

// After a whole run: each registered check that printed nothing fails, so a
// group that stopped early can't pass unseen.
void reportChecksThatNeverRan() {
    qsizetype ran = 0;
    for (const RegisteredCheck& registered : registeredChecks()) {
        const bool printed =
            registered.beginning
                ? std::any_of(printedLabels.begin(), printedLabels.end(),
                              [&](const QString& label) { return label.startsWith(registered.label); })
                : printedLabels.contains(registered.label);
        if (printed) {
            ++ran;
            continue;
        }
        const QString skipped = skippedLabels.value(registered.label);
        check(registered.label + (registered.beginning ? QStringLiteral("…") : QString()) +
                  (skipped.isEmpty() ? QStringLiteral(": the check never ran")
                                     : QStringLiteral(": the check never ran (skipped: %1)").arg(skipped)),
              false);
    }
    info(QStringLiteral("%1 of the %2 registered checks ran").arg(ran).arg(registeredChecks().size()));
}

// One whole line, flushed at once, so a killed run still leaves every
// finished line and other writers can't split one.
void printLine(const QByteArray& line) {
    QByteArray whole = line;
    whole.append('\n');
    std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout);
    std::fflush(stdout);
}

QByteArray uuidPrefix(qsizetype length) {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(length);
}

QByteArray temporaryFolder() {
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.startsWith('/') ? tmp : QByteArrayLiteral("/tmp");
}

struct Fixtures {
    QByteArray root;       // kestrove-e2e-XXXXXXXX
    QByteArray dropSource; // kestrove-e2e-src-XXXXXX.txt beside it
};

// The scratch tree the checks count on; every error is dropped (a missing
// fixture shows as failed checks).
bool makeFixtures(const Fixtures& f) {
    LocalFolder::makeFolders(FileUrl::joinPath(f.root, "Other"));
    AtomicFile::write(FileUrl::joinPath(f.root, "alpha.txt"), "a", 0644);
    AtomicFile::write(FileUrl::joinPath(f.root, "beta.md"), "# Beta", 0644);
    AtomicFile::write(FileUrl::joinPath(f.root, "gamma.txt"), "ggg", 0644);
    AtomicFile::write(FileUrl::joinPath(f.root, ".hidden note"), "hidden", 0644);
    LocalFolder::makeFolders(FileUrl::joinPath(f.root, "Sub/Deep"));
    AtomicFile::write(FileUrl::joinPath(f.root, "Sub/Deep/big.bin"), QByteArray(50000, '\0'), 0644);
    AtomicFile::write(f.dropSource, "dropped", 0644);
    return true;
}

bool removeFixture(const QByteArray& path) {
    const QByteArray parent = FileUrl::parentPath(path);
    const FileCalls::Descriptor dir(FileCalls::openFolder(parent));
    if (!dir.isOpen()) return false;
    return FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

QByteArray quotedNames(const QList<FileItem>& items, const QList<int32_t>* order = nullptr) {
    QByteArray out = "[";
    const qsizetype count = order ? order->size() : items.size();
    for (qsizetype i = 0; i < count; ++i) {
        const FileItem& item = order ? items.at(order->at(i)) : items.at(i);
        if (i > 0) out += ", ";
        out += '"' + item.name.toUtf8() + '"';
    }
    return out + ']';
}

QByteArray truth(bool value) { return value ? "true" : "false"; }

// The line printed after a failed first check of a full run: what the pane
// shows and why it might not be the fixture root.
Task<void> diagnose(BrowserWindowController* window, FolderViewController* pane, QByteArray root) {
    auto listing = offThread([root]() -> qsizetype {
        try {
            return DirectoryLister::list(FileUrl::fromPath(root, true)).size();
        } catch (const ListingError&) {
            return -1;
        }
    });
    const qsizetype direct = co_await listing;
    QByteArray line = "DIAG url=";
    if (!pane) {
        printLine(line + "nil root=" + root);
        co_return;
    }
    const FolderSession& session = pane->session();
    const FolderContents& contents = session.contents();
    line += FileUrl::path(pane->folder());
    line += " root=" + root;
    line += " visible=" + quotedNames(contents.visible().all, &contents.visible().order);
    line += " all=" + quotedNames(contents.all());
    line += " only=" + (session.onlyCategory() ? QByteArray::number(int(*session.onlyCategory())) : "nil");
    line += " filter='" + contents.filter().toUtf8() + "' loading=" + truth(session.isLoading());
    line += " err=" + (session.error() ? session.error()->description().toUtf8() : QByteArray("nil"));
    line += " searching=" + truth(session.search().has_value());
    PagePresenter* pages = pane->pages();
    line += " start=" + truth(pages && pages->isShowingStart());
    line += " panes=" + QByteArray::number(window ? window->panes().size() : 0);
    line += " wins=" + QByteArray::number(BrowserWindowController::all().size());
    line += " direct=" + QByteArray::number(direct);
    printLine(line);
}

} // namespace

void check(const QString& label, bool holds) {
    printedLabels.insert(label);
    printLine((holds ? QByteArrayLiteral("PASS  ") : QByteArrayLiteral("FAIL  ")) + label.toUtf8());
    ++(holds ? passedCount : failedCount);
    if (groupFailed) {
        if (holds)
            groupCut = waitAfterFailure;
        else if (awaitedCommand.isEmpty()) // a command's failure has a cut of its own
            groupCut = std::max(shortestGroupCut, groupCut / 2);
    } else if (!holds) {
        groupFailed = true;
        groupCut = waitAfterFailure;
        if (!currentGroup.isEmpty())
            info(QStringLiteral("the later steps of “%1” wait at most %2 s after its failed check, half as "
                                "long after each further failure in a row")
                     .arg(currentGroup)
                     .arg(waitAfterFailure));
    }
    if (!holds && !runFailed) {
        runFailed = true;
        info(QStringLiteral("the steps of the later groups wait at most %1 s, after this failed check")
                 .arg(waitAfterRunFailure));
    }
    if (!holds && !awaitedCommand.isEmpty() && !failedCommands.contains(awaitedCommand)) {
        failedCommands.insert(awaitedCommand);
        info(QStringLiteral("the later waits on %1 wait at most %2 s, after this failed check")
                 .arg(awaitedCommand)
                 .arg(waitOnFailedCommand));
    }
    awaitedCommand.clear();
}

void awaitCommand(const QString& command) { awaitedCommand = command; }

void skip(const QString& text) {
    const qsizetype at = text.indexOf(QStringLiteral(": "));
    const QString label = at < 0 ? text : text.left(at);
    const QString reason = at < 0 ? QString() : text.mid(at + 2);
    const bool gap = std::any_of(platformGaps().begin(), platformGaps().end(),
                                 [&](const QString& each) { return reason.startsWith(each); });
    if (gap)
        printedLabels.insert(label);
    else
        skippedLabels.insert(label, reason);
    printLine("SKIP  " + text.toUtf8());
}

void beginGroup(const QString& name) {
    currentGroup = name;
    groupFailed = false;
    awaitedCommand.clear();
}
void info(const QString& text) { printLine("INFO  " + text.toUtf8()); }
void diag(const QString& text) { printLine("DIAG " + text.toUtf8()); }

int64_t passed() { return passedCount; }
int64_t failed() { return failedCount; }

QByteArray summaryLine() {
    return QByteArray::number(passedCount) + " passed, " + QByteArray::number(failedCount) + " failed";
}

int exitStatus() { return failedCount == 0 ? 0 : 1; }

double waitLimit(double seconds) {
    double limit = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    if (groupFailed) limit = std::min(limit, groupCut);
    if (runFailed) limit = std::min(limit, waitAfterRunFailure);
    if (failedCommands.contains(awaitedCommand)) limit = std::min(limit, waitOnFailedCommand);
    if (runClock().isValid()) {
        const double left = runBudgetSeconds() - double(runClock().elapsed()) / 1000.0;
        if (left <= 0 && !budgetSpent) {
            budgetSpent = true;
            check(QStringLiteral("the run ends within its time (%1 s); the steps after this wait no longer")
                      .arg(runBudgetSeconds()),
                  false);
        }
        limit = std::min(limit, std::max(0.0, left));
    }
    return limit;
}

Task<bool> until(double limitSeconds, std::function<bool()> condition) {
    const double limit = waitLimit(limitSeconds);
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(qint64(std::llround(limit * 1000.0)));
    while (QDateTime::currentDateTimeUtc() < deadline) {
        if (condition()) co_return true;
        co_await wait(0.1);
    }
    co_return condition();
}

Task<bool> untilSettled(double limitSeconds, std::function<bool()> condition) {
    // A named function, not a temporary lambda holding `condition`: GCC 12
    // destroys such a temporary of a co_await expression twice.
    std::function<bool()> settled = [condition] {
        return OperationCenter::shared().running() == 0 && PdfActions::shared().running() == 0 && condition();
    };
    const bool held = co_await until(limitSeconds, settled);
    co_return held;
}

std::optional<QSet<QString>> selection(const std::optional<QByteArray>& onlyVariable) {
    if (!onlyVariable || onlyVariable->isEmpty()) return std::nullopt;
    QSet<QString> names;
    for (const QString& piece : QString::fromUtf8(*onlyVariable).split(QLatin1Char(',')))
        if (!piece.isEmpty()) names.insert(piece);
    return names;
}

namespace {

// The feature groups, in the order they run; KESTROVE_E2E_ONLY names them.
struct FeatureGroup {
    const char* name;
    Task<void> (*run)(Run&);
};
const FeatureGroup featureGroups[] = {
    {"folders", foldersGroup},
    {"polish", polishGroup},
    {"links", linksGroup},
    {"pdf", pdfGroup},
    {"extras", extrasGroup},
    {"diskimage", diskImageGroup},
    {"release", releaseGroup},
    {"remote", remoteScenarios},
    {"tools", toolsScenarios},
    {"workspace", workspaceScenarios},
    {"rename", renameScenarios},
    {"pages", pagesGroup},
    {"windows", windowsGroup},
};

// After a group: the run goes on in a browser window (a group may close the
// run's window and leave another on the root).
void resumeOnRoot(Run& run) {
    if (!run.window && !BrowserWindowController::all().isEmpty()) run.window = BrowserWindowController::all().first();
    if (run.window && (!run.pane || run.pane->windowController() != run.window)) run.pane = run.window->folder();
}

// The script proper (its frame holds this file's own types).
// The computer is kept from sleeping or going idle for the whole run, as a
// long copy keeps it, so that a run left alone isn't suspended half way.
std::shared_ptr<SleepInhibitor::Token>& activity() {
    static std::shared_ptr<SleepInhibitor::Token> token;
    return token;
}

// What logind says of this run's inhibitors (asked on a worker): none when it
// lists none of ours; no answer where the session has no logind to ask.
struct HeldLocks {
    bool listed = false; // logind answered
    bool blocksSleep = false; // it lists ours, blocking sleep and idle for the run's reason
};

Task<HeldLocks> inhibitorsLogindHolds(QString reason) {
    auto asking = offThread([reason] {
        HeldLocks held;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return held;
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                           QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("ListInhibitors")),
            QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return held;
        held.listed = true;
        // a(ssssuu): what, who, why, mode, uid, pid
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            // The run asks for both: no suspending, and no going idle.
            const QStringList blocked = what.split(QLatin1Char(':'));
            if (pid == uint(QCoreApplication::applicationPid()) && why == reason && mode == QLatin1String("block") &&
                blocked.contains(QLatin1String("sleep")) && blocked.contains(QLatin1String("idle")))
                held.blocksSleep = true;
        }
        list.endArray();
        return held;
    });
    co_return co_await asking;
}

Task<void> keptAwakeCheck() {
    const HeldLocks held = co_await inhibitorsLogindHolds(QStringLiteral("End-to-end test"));
    if (held.listed)
        check(QStringLiteral("the run keeps the computer from sleeping while it lasts"), held.blocksSleep);
    else
        skip(QStringLiteral("the run keeps the computer from sleeping while it lasts: this session has no logind to "
                            "list the inhibitors it holds"));
}

Task<void> script() {
    runClock().start();
    activity() = SleepInhibitor::begin(QStringLiteral("End-to-end test"));
    const QByteArray temporary = temporaryFolder();
    Fixtures fixtures;
    fixtures.root = FileUrl::joinPath(temporary, "kestrove-e2e-" + uuidPrefix(8));
    fixtures.dropSource = FileUrl::joinPath(temporary, "kestrove-e2e-src-" + uuidPrefix(6) + ".txt");
    auto making = offThread([fixtures] { return makeFixtures(fixtures); });
    co_await making;
    const QUrl rootUrl = FileUrl::fromPath(fixtures.root, true);

    // The first window: alone, on the fixture root, as a list.
    const QList<BrowserWindowController*> earlier = BrowserWindowController::all();
    for (BrowserWindowController* window : earlier)
        window->close();
    QPointer<BrowserWindowController> window = BrowserWindowController::open(rootUrl, nullptr, false);
    QPointer<FolderViewController> pane = window ? window->folder() : nullptr;
    if (pane) pane->setViewMode(ViewMode::list, false);
    const QUrl standardRoot = FileUrl::standardized(rootUrl);
    const bool opened = co_await until(15, [&] {
        return pane && FileUrl::standardized(pane->folder()) == standardRoot && pane->visibleItems().count() == 5;
    });
    check(QStringLiteral("window opens on the folder"), opened);
    // The scenarios are written for a window of the initial width: a small
    // screen (the offscreen one is 800 points wide) has fitted it narrower.
    if (window && window->window()->width() < TabHost::initialContentSize.width())
        window->window()->resize(TabHost::initialContentSize.width(), window->window()->height());

    const auto only = selection(qEnvironmentVariableIsSet("KESTROVE_E2E_ONLY")
                                    ? std::optional<QByteArray>(qgetenv("KESTROVE_E2E_ONLY"))
                                    : std::nullopt);
    if (!only && !opened) co_await diagnose(window, pane, fixtures.root);

    // The scenario blocks, in their fixed order (a selection runs only the
    // named feature groups).
    Run run;
    run.window = window;
    run.pane = pane;
    run.root = fixtures.root;
    run.dropSource = fixtures.dropSource;
    if (!only) {
        const std::pair<const char*, Task<void> (*)(Run&)> blocks[] = {
            {"core", corePaneScenarios},
            {"views", viewModeScenarios},
            {"folder styles", folderStyleScenarios},
            {"header layouts", headerLayoutScenarios},
            {"background", windowBackgroundScenarios},
            {"start page", startPageScenarios},
            {"library", libraryScenarios},
            {"card sizes", cardSizeScenarios},
            {"navigation", navigationScenarios},
            {"pane layouts", paneLayoutScenarios},
            {"modules", moduleScenarios},
            {"settings", settingsScenarios},
            {"palette, rules, organize", paletteRuleOrganizeScenarios},
        };
        for (const auto& [name, block] : blocks) {
            beginGroup(QString::fromLatin1(name));
            co_await block(run);
        }
    }
    // The window background alone, for runs under a compositor.
    if (only && only->contains(QStringLiteral("background"))) {
        beginGroup(QStringLiteral("background"));
        co_await windowBackgroundScenarios(run);
    }
    // The feature groups: all of them in a full run, else those named.
    beginGroup(QStringLiteral("features"));
    co_await featureChecks(run);
    for (const FeatureGroup& group : featureGroups) {
        if (only && !only->contains(QLatin1String(group.name))) continue;
        beginGroup(QString::fromLatin1(group.name));
        co_await group.run(run);
        resumeOnRoot(run);
    }
    beginGroup(QStringLiteral("start cards"));
    co_await startCardScenarios(run);
    beginGroup(QStringLiteral("window state"));
    if (!only) co_await windowStateScenario(run);
    beginGroup(QString());
    co_await keptAwakeCheck();
    if (!only) reportChecksThatNeverRan();

    auto removing = offThread([fixtures, scratch = run.scratch] {
        for (qsizetype i = scratch.size() - 1; i >= 0; --i)
            removeFixture(scratch.at(i));
        removeFixture(fixtures.dropSource);
        return removeFixture(fixtures.root);
    });
    co_await removing;
}

} // namespace

Task<void> run() { co_await script(); }

void Launch::start() {
    // Started once the launch has returned to the event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        []() -> Task<void> {
            co_await run();
            printLine(summaryLine());
            // The event loop ends with the run's status; main returns it and
            // the settings saved before the run are put back at exit.
            QCoreApplication::exit(exitStatus());
        }()
                  .start();
    });
}

} // namespace E2E

// The module's entry, which the program looks up when it runs a self-check.
extern "C" Q_DECL_EXPORT kestrove::LaunchScript* kestroveSelfCheckLaunch() {
    static E2E::Launch launch;
    return &launch;
}

// The loopback S3 server of a screenshot scene's share link: bucket "links",
// its files in `folder`, up for the rest of the run.
extern "C" Q_DECL_EXPORT bool kestroveStartSceneBucket(const QByteArray& folder, const QString& secret,
                                                       kestrove::SelfCheckModule::SceneBucket* bucket) {
    kestrove::LoopbackS3Server::Options options;
    options.accessKey = QStringLiteral("KEYXQMWVBRGL");
    options.secretKey = secret;
    options.region = QStringLiteral("auto");
    options.buckets = {QStringLiteral("links")};
    options.storageFolder = folder;
    auto server = std::make_unique<kestrove::LoopbackS3Server>(options);
    if (!server->start()) return false;
    *bucket = {server->endpoint(), options.region, options.accessKey, options.secretKey};
    server.release(); // the run's end closes it
    return true;
}
