// Test entry: every test run gets a private HOME and XDG folders, so no test
// reads or writes the real user's files or settings.
#include "TestDesktop.h"
#include "TestSupport.h"

#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#ifdef KESTROVE_TEST_GUI
#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>
#endif
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#ifdef KESTROVE_TEST_GUI
namespace {

QtMessageHandler passOn = nullptr;

// Qt's warnings about painting each mark a painting fault (a painter begun
// twice on one device, drawing with an inactive painter, a recursive
// repaint): the running test fails with the message.
void failOnPaintingWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const QStringList painting = {
        QStringLiteral("QPainter"),
        QStringLiteral("QPaintDevice"),
        QStringLiteral("QWidget::paintEngine"),
        QStringLiteral("QWidget::repaint: Recursive repaint"),
    };
    if (type == QtWarningMsg || type == QtCriticalMsg)
        for (const QString& prefix : painting)
            if (message.startsWith(prefix)) {
                ADD_FAILURE() << "Qt warned while painting: " << message.toStdString();
                break;
            }
    if (passOn)
        passOn(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The keys a test's last key event held (a Ctrl+Q whose release never
// came, a click with Shift) stay the application's keyboard state until the
// next key or mouse event: a later test that reads the state without sending
// one would find them held. Each test ends with none held.
class KeysLetGo final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (QApplication::keyboardModifiers() == Qt::NoModifier) return;
        QWidget quiet;
        QTest::keyRelease(&quiet, Qt::Key_Control, Qt::NoModifier);
    }
};

} // namespace
#endif

namespace {

// What a skip gives as its reason when a tool or a service is missing, as
// opposed to what the machine itself can't do (no root, no second file
// system, no user attributes, no X11).
bool saysSomethingIsMissing(const std::string& reason) {
    static const char* const missing[] = {
        "install",       "missing",      "no session bus", "no private session bus", "no Secret Service",
        "no keyring",    "no ffmpeg",    "no ffprobe",     "no rsync",               "no unshare",
        "no icon theme", "no dbus-daemon",
    };
    for (const char* words : missing)
        if (reason.find(words) != std::string::npos) return true;
    return false;
}

// The skipped tests with their reasons, one line each, so the log says what
// didn't run. Returns how many of them skipped for a missing tool or service.
int reportSkips() {
    int missing = 0;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            const ::testing::TestResult& result = *test.result();
            if (!test.should_run() || !result.Skipped()) continue;
            std::string reason;
            for (int p = 0; p < result.total_part_count(); ++p)
                if (result.GetTestPartResult(p).skipped()) reason = result.GetTestPartResult(p).message();
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
            const bool absent = saysSomethingIsMissing(reason);
            missing += absent ? 1 : 0;
            std::printf("SKIP  %s.%s: %s\n", suite.name(), test.name(), reason.c_str());
        }
    }
    std::fflush(stdout);
    return missing;
}

} // namespace

int main(int argc, char** argv) {
    char templ[] = "/tmp/kestrove-test-XXXXXX";
    const char* root = ::mkdtemp(templ);
    if (!root) return 2;
    const QByteArray base(root);
    // Folders made under it must be reachable by the unprivileged user that
    // some tests switch to.
    ::chmod(root, 0755);
    const QByteArray home = base + "/home";
    ::setenv("KESTROVE_TEST_ROOT", root, 1);
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").constData(), 1);
    ::mkdir(home.constData(), 0755);
    // Temporary files too, so a run leaves nothing in the machine's /tmp.
    const QByteArray tmp = base + "/tmp";
    ::mkdir(tmp.constData(), 01777);
    ::chmod(tmp.constData(), 01777);
    ::setenv("TMPDIR", tmp.constData(), 1);
    kestrove::test::useOwnDesktop(base);

#ifdef KESTROVE_TEST_GUI
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    ::mkdir((base + "/runtime").constData(), 0700);
    QApplication app(argc, argv);
    passOn = qInstallMessageHandler(failOnPaintingWarnings);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleMock(&argc, argv);
#ifdef KESTROVE_TEST_GUI
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeysLetGo);
#endif
    int rc = RUN_ALL_TESTS();
    // Work still running on the pools (a thumbnail being stored) and the
    // settings' writer thread would otherwise make the home folder again
    // after it is gone.
    kestrove::WorkPools::waitForDone(10000);
    kestrove::UserDefaults::flushAll();
    kestrove::test::removeTree(base);
    // A run with skipped tests ends with 77, which CTest shows as "Skipped"
    // (every entry sets SKIP_RETURN_CODE 77): a machine that lacks a tool
    // doesn't look green. Under CI (KESTROVE_CI set), whose install
    // provides every tool and service the tests use, a test skipped for a
    // missing one fails the run.
    if (rc == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        const int missing = reportSkips();
        if (missing > 0 && std::getenv("KESTROVE_CI")) {
            std::printf("FAILED: %d test(s) skipped for a tool or service that CI installs\n", missing);
            rc = 1;
        } else {
            rc = 77;
        }
    }
    return rc;
}
