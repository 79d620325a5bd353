// Searches through the desktop's search index: a stand-in for Tracker's file
// miner, Tracker's own store and D-Bus endpoint on a session bus of the
// test's own, answers word queries in the folders the miner's settings say
// it keeps; every other folder is walked, and the status line says which.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneSearch/SearchController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kestrove::test {
namespace {

using Kind = SearchQuery::Kind;

// Checks queryOfRaw case by case. The expected words and extensions are in lower case although the
// raw text isn't, contents turns true once kMDItemTextContent is asked for, and a query it can't
// read gives nullopt.
TEST(SearchIndexQueries, RawQueriesOfOtherProgramsReadAsQueries) {
    // Leaves kinds and extensions empty unless a case names them, so the comparison of whole
    // queries also fails when the reader adds a kind or an extension nobody asked for.
    const auto query = [](QStringList words, bool contents, QList<Kind> kinds = {}, QStringList extensions = {}) {
        SearchQuery q;
        q.words = std::move(words);
        q.contents = contents;
        q.kinds = std::move(kinds);
        q.extensions = std::move(extensions);
        return q;
    };
    // An "||" reads as one query just where both sides mean the same thing: name or text with
    // "tax" folds into the word tax with contents on, while "tax" or "other" is refused. A lone
    // "*" is a query without words, but the empty text is no query at all.
    const struct {
        const char* raw;
        std::optional<SearchQuery> read;
    } cases[] = {
        {R"(kMDItemFSName == "*Budget*"cd)", query({"budget"}, false)},
        {R"(kMDItemDisplayName == "*plan*"c && kMDItemTextContent == "ferry*"cd)", query({"plan", "ferry"}, true)},
        {R"((kMDItemFSName == "*tax*"cd || kMDItemTextContent == "tax*"cd))", query({"tax"}, true)},
        {R"((kMDItemContentTypeTree == "public.image" || kMDItemContentTypeTree == "com.adobe.pdf"))",
         query({}, false, {Kind::image, Kind::pdf})},
        {R"((kMDItemFSName == "*.md"c || kMDItemFSName == "*.TXT"c) && kMDItemFSName == "*notes*"cd)",
         query({"notes"}, false, {}, {"md", "txt"})},
        {R"(kMDItemFSName == "*a \"quoted\" word*"cd)", query({"a \"quoted\" word"}, false)},
        {R"(kMDItemFSName == "*")", query({}, false)},
        // What the reader doesn't know finds nothing rather than something else.
        {R"(kMDItemFSSize > 100)", std::nullopt},
        {R"(kMDItemFSName == "a*b*"cd)", std::nullopt},
        {R"(kMDItemFSName == "*tax*"cd || kMDItemAuthors == "*me*")", std::nullopt},
        {R"((kMDItemFSName == "*tax*"cd || kMDItemTextContent == "other*"cd))", std::nullopt},
        {R"(kMDItemFSName == "*x*"q)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Whether a query came back is compared first. The values are compared if both sides have
        // one, so a wrong nullopt shows up as a failure and not as a read of an empty optional.
        const std::optional<SearchQuery> read = SearchController::queryOfRaw(QString::fromUtf8(c.raw));
        EXPECT_EQ(read.has_value(), c.read.has_value()) << c.raw;
        if (read && c.read) {
            EXPECT_EQ(*read, *c.read) << c.raw;
        }
    }
}

// A session bus of the test's own, with the stand-in miner on it when asked.
class PrivateBus {
public:
    // Returns false with the reason in why and the environment untouched, so the fixtures can skip
    // their tests. The printed address doubles as the sign that the daemon is up.
    bool start(QString* why) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            *why = QStringLiteral("dbus-daemon is not installed");
            return false;
        }
        // With --nofork the daemon stays this QProcess's own child, which the destructor needs in
        // order to end it. The address goes to descriptor 1, standard output, where waitForLine
        // looks for it.
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted() || !waitForLine(m_daemon)) {
            *why = QStringLiteral("the session bus didn't start");
            return false;
        }
        // From here on a non-empty m_address tells the destructor that the environment was
        // changed. The old value has to be read before it is overwritten.
        m_address = m_daemon.readLine().trimmed();
        m_before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        return true;
    }
    // Serves the store that the update makes, under the miner's name.
    bool serve(const QByteArray& update, QString* why) {
        // The process id in the name keeps test programs running side by side from writing each
        // other's update.
        const QString file = QDir::temp().filePath(QStringLiteral("tracker-update-%1.rq").arg(QCoreApplication::applicationPid()));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(update) != update.size()) return false;
        out.close();
        // The file is removed as soon as startEndpoint returns, so the endpoint must have read it
        // by the time it prints "ready".
        const bool ready = startEndpoint({file}, why);
        QFile::remove(file);
        return ready;
    }
    // Only owns the name, as another index's service would.
    bool own(const QString& name, QString* why) { return startEndpoint({QStringLiteral("--own"), name}, why); }
    // The stand-in goes when its input closes.
    void stopServing() {
        // A second call does nothing, which matters because a test may stop the service midway and
        // the destructor calls this again.
        if (m_endpoint.state() == QProcess::NotRunning) return;
        m_endpoint.closeWriteChannel();
        m_endpoint.waitForFinished();
    }
    // The service goes before the bus it is connected to, and the old address comes back last. An
    // empty m_before is taken as a variable that wasn't set, so it is removed again.
    ~PrivateBus() {
        stopServing();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished();
        }
        if (!m_address.isEmpty()) {
            if (m_before.isEmpty())
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                qputenv("DBUS_SESSION_BUS_ADDRESS", m_before);
        }
    }

private:
    // Shared by serve and own: the arguments decide whether the endpoint serves a store or just
    // holds a name. Success means that it has printed "ready", so callers need no wait of their
    // own.
    bool startEndpoint(const QStringList& arguments, QString* why) {
#ifdef KESTROVE_TRACKER_ENDPOINT
        // The endpoint's error output goes straight to the test's own, which leaves standard
        // output to the "ready" line and keeps its messages visible when a start fails.
        m_endpoint.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_endpoint.start(QStringLiteral(KESTROVE_TRACKER_ENDPOINT), arguments);
        const bool ready = m_endpoint.waitForStarted() && waitForLine(m_endpoint) &&
                           m_endpoint.readLine().trimmed() == "ready";
        if (!ready) *why = QStringLiteral("the stand-in service didn't start");
        return ready;
#else
        // In a build without the endpoint both serve and own fail with this reason, and the
        // fixtures skip instead of failing.
        Q_UNUSED(arguments);
        *why = QStringLiteral("built without libtracker-sparql");
        return false;
#endif
    }
    // Looks for a buffered line before waiting, since the output may have arrived already. The 30
    // seconds count for each wait, not in total; a process that ends without a line gives false.
    static bool waitForLine(QProcess& process) {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(30000)) return false;
        return true;
    }
    QProcess m_daemon;
    QProcess m_endpoint;
    QByteArray m_address;
    QByteArray m_before;
};

QByteArray uri(const QByteArray& path) {
    return QUrl::fromLocalFile(QString::fromLocal8Bit(path)).toEncoded();
}

// The disk and the store disagree on purpose, so that the names found tell who answered: the store
// has a text for notes.txt that the file lacks, it knows a file that doesn't exist, and it knows
// nothing of unknown.txt.
class SearchIndexPane : public ::testing::Test {
protected:
    ShellWiring shell;
    TempDir dir;
    PrivateBus bus;
    BrowserWindowController* window = nullptr;

    // The bus address, the settings and the store all have to be in place before the window opens
    // and searches. A skip leaves window null, and TearDown still runs after it.
    void SetUp() override {
        QString why;
        if (!QFile::exists(QStringLiteral("/usr/share/glib-2.0/schemas/org.freedesktop.Tracker3.Miner.Files.gschema.xml")))
            GTEST_SKIP() << "the Tracker miner's settings are not installed (tracker-miner-fs)";
        if (!bus.start(&why)) GTEST_SKIP() << why.toStdString();
        // The miner's settings, read from a key file: it keeps Docs with everything below it.
        // The tests' data folders hold no settings schemas: the system's are used.
        qputenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas");
        // GLib's keyfile backend reads glib-2.0/settings/keyfile below XDG_CONFIG_HOME, which is
        // why the file is written at that path. Its folder has to be made first, as QFile creates
        // the file but no folders.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        const QByteArray settings = qgetenv("XDG_CONFIG_HOME") + "/glib-2.0/settings/keyfile";
        QDir().mkpath(QString::fromLocal8Bit(FileUrl::parentPath(settings)));
        QFile keyfile(QString::fromLocal8Bit(settings));
        ASSERT_TRUE(keyfile.open(QIODevice::WriteOnly));
        // The group is the settings path without its outer slashes, and the value is a string
        // array in GVariant's text form. Docs alone is named, which makes Elsewhere a folder the
        // index doesn't keep.
        keyfile.write("[org/freedesktop/tracker/miner/files]\nindex-recursive-directories=['" + dir.path("Docs") +
                      "']\n");
        keyfile.close();

        dir.writeFile("Docs/budget.txt", "x");
        dir.writeFile("Docs/notes.txt", "nothing of that here"); // the index knows its text
        dir.writeFile("Docs/.budget-hidden.txt", "x");
        dir.writeFile("Docs/unknown.txt", "the budget"); // not indexed
        dir.writeFile("Elsewhere/budget-plan.txt", "x");
        // The text of notes.txt hangs on a node of its own, <urn:notes>, tied to the file by
        // nie:isStoredAs; a lookup by text has to follow that link back to a file. Its capital
        // "Budget" also checks that the word "budget" matches regardless of case.
        const QByteArray update =
            "INSERT DATA { "
            "<" + uri(dir.path("Docs/budget.txt")) + "> a nfo:FileDataObject ; nie:url \"" +
            uri(dir.path("Docs/budget.txt")) + "\" ; nfo:fileName \"budget.txt\" . "
            "<" + uri(dir.path("Docs/notes.txt")) + "> a nfo:FileDataObject ; nie:url \"" +
            uri(dir.path("Docs/notes.txt")) + "\" ; nfo:fileName \"notes.txt\" . "
            "<urn:notes> a nfo:PlainTextDocument ; nie:isStoredAs <" + uri(dir.path("Docs/notes.txt")) +
            "> ; nie:plainTextContent \"The quarterly Budget\" . "
            "<" + uri(dir.path("Docs/.budget-hidden.txt")) + "> a nfo:FileDataObject ; nie:url \"" +
            uri(dir.path("Docs/.budget-hidden.txt")) + "\" ; nfo:fileName \".budget-hidden.txt\" . "
            "<" + uri(dir.path("Docs/gone-budget.txt")) + "> a nfo:FileDataObject ; nie:url \"" +
            uri(dir.path("Docs/gone-budget.txt")) + "\" ; nfo:fileName \"gone-budget.txt\" . "
            "}";
        if (!bus.serve(update, &why)) GTEST_SKIP() << why.toStdString();
        routeCommandsThroughWindows();
        window = BrowserWindowController::open(dir.url("Docs", true));
        window->window()->show();
        settle();
    }
    // Runs after a skipped SetUp too, so it touches nothing that needs a window. The variables are
    // removed so that later tests in this process don't read these settings.
    void TearDown() override {
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("GSETTINGS_SCHEMA_DIR");
        closeWindowsAndForget();
    }

    FolderViewController* pane() const { return window->folder(); }
    QString status() const { return pane()->findChild<QLabel*>(QStringLiteral("StatusLine"))->text(); }
    QStringList search(const QString& text) {
        pane()->session().startSearch(text, SearchDriver::Scope::folder);
        return results();
    }
    // Waits for a search that has already been started, which lets saved searches use it too. The
    // names are sorted, so the pane's own order plays no part in the comparisons. It uses EXPECT
    // because ASSERT can't leave a function that returns a value.
    QStringList results() {
        EXPECT_TRUE(waitFor([&] { return pane()->session().search() && pane()->session().searchFinished(); }));
        settle();
        QStringList names;
        for (const FileItem& item : pane()->visibleItems())
            names.append(item.name);
        names.sort();
        return names;
    }
    // The search is ended before the pane moves on, so the next one starts from a plain folder
    // listing.
    void goTo(const QByteArray& folder) {
        pane()->session().endSearch();
        pane()->goTo(dir.url(folder, true));
        settle();
    }
};

TEST_F(SearchIndexPane, WordsInAKeptFolderAreFoundByTheIndexAndElsewhereByTheWalk) {
    // The index's answer: its text of notes.txt counts, a file it doesn't
    // know isn't listed, a hidden one and one that is gone are left out.
    EXPECT_EQ(search(QStringLiteral("budget")), (QStringList{"budget.txt", "notes.txt"}));
    // The names alone wouldn't settle which way the search took; the status line has to name the
    // index as well.
    EXPECT_TRUE(status().contains(u"Found with the search index (Tracker)")) << status().toStdString();

    // A folder the index doesn't keep is walked.
    goTo("Elsewhere");
    EXPECT_EQ(search(QStringLiteral("budget")), QStringList{"budget-plan.txt"});
    EXPECT_TRUE(status().contains(u"Found with a folder walk")) << status().toStdString();

    // A saved search of another program runs through the same road.
    goTo("Docs");
    // The raw query asks for one word in name or text, so it should give the same two files as the
    // typed "budget". startSaved has started the search already, hence results() and not search().
    pane()->session().startSaved({QStringLiteral(R"((kMDItemFSName == "*budget*"cd || kMDItemTextContent == "budget*"cd))"),
                                  {QString::fromLocal8Bit(dir.path("Docs"))},
                                  std::nullopt},
                                 QStringLiteral("Budget"));
    EXPECT_EQ(results(), (QStringList{"budget.txt", "notes.txt"}));
    EXPECT_TRUE(status().contains(u"Found with the search index (Tracker)")) << status().toStdString();

    // Without the index running, the kept folder is walked too.
    bus.stopServing();
    goTo("Docs");
    // The two names are checked one by one, leaving open whether unknown.txt is listed. notes.txt
    // must be missing: its text on disk has no "budget", only the stopped store said so.
    const QStringList walked = search(QStringLiteral("budget"));
    EXPECT_TRUE(walked.contains("budget.txt"));
    EXPECT_FALSE(walked.contains("notes.txt"));
    EXPECT_TRUE(status().contains(u"Found with a folder walk")) << status().toStdString();
}

// KDE's index: its service's name on the bus, its settings file, and its
// search program (a stand-in here that tells what it was asked and answers
// with a path inside the folder, one outside it and its closing line).
class BalooSearchPane : public ::testing::Test {
protected:
    ShellWiring shell;
    TempDir dir;
    PrivateBus bus;
    BrowserWindowController* window = nullptr;
    // The PATH from before SetUp changed it; empty if SetUp skipped before that, and TearDown then
    // leaves PATH alone.
    QByteArray path;

    void SetUp() override {
        QString why;
        // The name can be claimed only on a running bus, so the order of the two calls matters;
        // either failure skips the test with its reason.
        if (!bus.start(&why) || !bus.own(QStringLiteral("org.kde.baloo"), &why)) GTEST_SKIP() << why.toStdString();
        dir.writeFile("Docs/budget.txt", "x");
        dir.writeFile("Docs/notes.txt", "nothing of that here"); // Baloo knows its text
        // Each run overwrites "asked" with its arguments, one to a line, and then prints the same
        // three lines whatever the words were.
        dir.writeFile("bin/baloosearch",
                      "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + dir.path("asked") + "\"\n"
                      "echo '" + dir.path("Docs/notes.txt") + "'\necho '" + dir.path("Other/far.txt") + "'\n"
                      "echo 'Elapsed: 0.1 msecs'\n");
        // A script without its execute bit isn't found as a program through PATH.
        ASSERT_EQ(::chmod(dir.path("bin/baloosearch").constData(), 0755), 0);
        path = qgetenv("PATH");
        // The script's folder goes in front, so it is found before an installed baloosearch.
        qputenv("PATH", dir.path("bin") + ':' + path);
        settings("");
        routeCommandsThroughWindows();
        window = BrowserWindowController::open(dir.url("Docs", true));
        window->window()->show();
        settle();
    }
    void TearDown() override {
        if (!path.isEmpty()) qputenv("PATH", path);
        QFile::remove(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME") + "/baloofilerc"));
        closeWindowsAndForget();
    }
    // Rewrites the whole file each time, so lines from an earlier call don't linger: Docs stays
    // the kept folder and more adds to the [General] group.
    void settings(const QByteArray& more) {
        QFile file(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME") + "/baloofilerc"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nfolders[$e]=" + dir.path("Docs") + "/\n" + more);
    }
    QStringList search(const QString& text) {
        pane()->session().startSearch(text, SearchDriver::Scope::folder);
        EXPECT_TRUE(waitFor([&] { return pane()->session().search() && pane()->session().searchFinished(); }));
        settle();
        QStringList names;
        for (const FileItem& item : pane()->visibleItems())
            names.append(item.name);
        names.sort();
        return names;
    }
    FolderViewController* pane() const { return window->folder(); }
    QString status() const { return pane()->findChild<QLabel*>(QStringLiteral("StatusLine"))->text(); }
};

TEST_F(BalooSearchPane, ItsProgramAnswersInTheFoldersItKeeps) {
    // Of the three printed lines only the path inside Docs may be listed; far.txt and the
    // "Elapsed" line must go. That budget.txt is missing shows that no walk added to the answer.
    EXPECT_EQ(search(QStringLiteral("-budget")), QStringList{"notes.txt"});
    EXPECT_TRUE(status().contains(u"Found with the search index (Baloo)")) << status().toStdString();
    // The folder and the words, the words after "--": none is read as an option.
    EXPECT_EQ(readFile(dir.path("asked")).split('\n').mid(2),
              (QList<QByteArray>{"-d", dir.path("Docs"), "--", "-budget", ""}));

    // Without the text of the files, or around an excluded folder, the walk answers.
    const struct {
        const char* settings;
    } walked[] = {{"only basic indexing=true\n"}, {"exclude folders[$e]=$HOME/x/,"}, {"Indexing-Enabled=false\n"}};
    for (const auto& c : walked) {
        // Only the middle case holds the placeholder, which becomes the Sub folder inside Docs;
        // the other two pass through unchanged.
        QByteArray more = c.settings;
        more.replace("$HOME/x/", dir.path("Docs/Sub") + '/');
        // The window stays open while the file changes, so each new search has to go by the
        // settings as they are now. If the script were still asked, the answer would be notes.txt
        // instead of budget.txt.
        settings(more);
        pane()->session().endSearch();
        settle();
        EXPECT_EQ(search(QStringLiteral("budget")), QStringList{"budget.txt"}) << c.settings;
        EXPECT_TRUE(status().contains(u"Found with a folder walk")) << c.settings << status().toStdString();
    }
}

} // namespace
} // namespace kestrove::test
