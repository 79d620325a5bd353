/*
 * Exercises the settings store and the notification centre. A settings domain keeps stored values
 * over registered defaults in memory and writes the stored ones to a JSON file later, so the tests
 * call flushAll or wait before they look at the disk. Resetting between steps forces a fresh load,
 * and inode numbers reveal whether a file was replaced. The domains are shared by name across the
 * process, so the tests use names of their own, and those that depend on a missing file unlink it
 * first.
 */
#include "platform/UserDefaults.h"
#include "platform/AtomicFile.h"
#include "platform/NotificationCenter.h"

#include "platform/FileUrl.h"
#include "tests/common/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

TEST(UserDefaults, StoredValuesWinOverDefaultsAndPersist) {
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::domain(QStringLiteral("test.persist"));
    ::unlink(d.filePath().constData()); // left by an earlier run of the same process
    d.registerDefaults(
        {{QStringLiteral("ShowHidden"), false}, {QStringLiteral("ViewMode"), QStringLiteral("list")}});
    // The registered false beats the fallback true passed with the call; the fallback is for keys
    // with neither a stored nor a registered value.
    EXPECT_FALSE(d.boolValue(QStringLiteral("ShowHidden"), true));
    d.setValue(QStringLiteral("ShowHidden"), true);
    EXPECT_TRUE(d.boolValue(QStringLiteral("ShowHidden")));
    // storedValue looks past the registered defaults, so a key that was registered but never set
    // is undefined here, while stringValue still finds "list".
    EXPECT_TRUE(d.storedValue(QStringLiteral("ViewMode")).isUndefined());
    EXPECT_EQ(d.stringValue(QStringLiteral("ViewMode")), QStringLiteral("list"));

    // A fresh load reads the file; registered defaults are not persisted.
    // (A reset writes what is pending first.)
    UserDefaults::resetAllForTesting();
    auto& again = UserDefaults::domain(QStringLiteral("test.persist"));
    EXPECT_TRUE(again.boolValue(QStringLiteral("ShowHidden")));
    // The reset dropped the registered defaults along with the loaded values, so they have to be
    // registered again after it.
    EXPECT_TRUE(again.value(QStringLiteral("ViewMode")).isUndefined());
    const auto file = AtomicFile::read(again.filePath());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, QByteArray(R"({"ShowHidden":true})"));
}

TEST(UserDefaults, CorruptFileReadsAsEmptyAndTypedReadsFallBack) {
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::domain(QStringLiteral("test.corrupt"));
    ASSERT_TRUE(AtomicFile::write(d.filePath(), "{not json"));
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    d.setValue(QStringLiteral("n"), QStringLiteral("text"));
    // The stored value is a string, not a number, so the typed read gives the caller's 7 and not a
    // converted 0.
    EXPECT_EQ(d.integerValue(QStringLiteral("n"), 7), 7);
    // The length is passed explicitly because the data starts with a zero byte, which would
    // otherwise end it. JSON has no byte type, so the bytes must survive being stored as text.
    d.setData(QStringLiteral("blob"), QByteArray("\x00\xff", 2));
    EXPECT_EQ(d.dataValue(QStringLiteral("blob")), QByteArray("\x00\xff", 2));
}

// The entries beside a settings file that hold an earlier, unreadable version of it.
QList<QByteArray> setAsideCopies(const QByteArray& file) {
    // Copies are found by name: the settings file's own name followed by ".corrupt-" and any
    // ending. Full paths are returned so that callers can read them.
    QList<QByteArray> copies;
    const QByteArray prefix = FileUrl::lastPathComponent(file) + ".corrupt-";
    for (const QByteArray& name : test::namesIn(FileUrl::parentPath(file)))
        if (name.startsWith(prefix)) copies.append(FileUrl::joinPath(FileUrl::parentPath(file), name));
    return copies;
}

// Four kinds of unusable file are put where the settings belong: broken JSON, valid JSON that is
// not an object, a fifo and a symbolic link. Each must read as empty, be moved aside by the first
// write and leave a regular settings file behind.
TEST(UserDefaults, AnUnreadableFileIsSetAsideBeforeItIsReplaced) {
    test::TempDir dir;
    const QByteArray elsewhere = dir.writeFile("elsewhere.json", R"({"kept":true})");
    const struct {
        const char* domain;
        std::function<void(const QByteArray&)> make;
        QByteArray keptContent; // what the set-aside copy holds; empty: not a regular file
    } cases[] = {
        {"test.aside.text", [](const QByteArray& p) { ASSERT_TRUE(AtomicFile::write(p, "{not json")); },
         "{not json"},
        {"test.aside.array", [](const QByteArray& p) { ASSERT_TRUE(AtomicFile::write(p, "[1,2]")); },
         "[1,2]"},
        {"test.aside.fifo", [](const QByteArray& p) { ASSERT_EQ(::mkfifo(p.constData(), 0600), 0); }, {}},
        {"test.aside.link",
         [&](const QByteArray& p) { ASSERT_EQ(::symlink(elsewhere.constData(), p.constData()), 0); },
         {}},
    };
    for (const auto& c : cases) {
        UserDefaults::resetAllForTesting();
        auto& d = UserDefaults::domain(QString::fromLatin1(c.domain));
        ::unlink(d.filePath().constData());
        // The counts below are relative to this one, as copies from earlier runs may still lie in
        // the folder.
        const qsizetype earlier = setAsideCopies(d.filePath()).size(); // from an earlier run
        c.make(d.filePath());
        // The link's target is valid JSON with a key in it, yet the result is empty, so the link
        // is not followed. For the fifo this also shows that loading does not block waiting for a
        // writer.
        EXPECT_TRUE(d.dictionaryRepresentation().isEmpty()) << c.domain;
        EXPECT_TRUE(d.setValue(QStringLiteral("ShowHidden"), true)) << c.domain;
        EXPECT_TRUE(UserDefaults::flushAll()) << c.domain;

        const QList<QByteArray> copies = setAsideCopies(d.filePath());
        ASSERT_EQ(copies.size(), earlier + 1) << c.domain;
        if (!c.keptContent.isEmpty()) {
            // Earlier runs set aside the same content for this domain, so the matching copies
            // number earlier + 1 and not just one.
            const auto kept = std::count_if(copies.begin(), copies.end(), [&](const QByteArray& copy) {
                return test::readFile(copy) == c.keptContent;
            });
            EXPECT_EQ(kept, earlier + 1) << c.domain;
        }
        EXPECT_EQ(AtomicFile::read(d.filePath()), QByteArray(R"({"ShowHidden":true})")) << c.domain;
        // Once replaced, later writes set nothing more aside.
        EXPECT_TRUE(d.setValue(QStringLiteral("ViewMode"), QStringLiteral("list")));
        EXPECT_TRUE(UserDefaults::flushAll()) << c.domain;
        EXPECT_EQ(setAsideCopies(d.filePath()).size(), earlier + 1) << c.domain;
    }
    // Had the write or the setting aside gone through the link, this file would have changed or
    // gone.
    EXPECT_EQ(test::readFile(elsewhere), R"({"kept":true})");
}

// Stored after every step by some callers: the same value again leaves the
// file as it is (each write replaces the file by a new one, so the same inode
// means none); a changed value is written.
TEST(UserDefaults, TheSameValueAgainIsNotWrittenAgain) {
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::domain(QStringLiteral("test.unchanged"));
    ::unlink(d.filePath().constData());
    ASSERT_TRUE(d.setValue(QStringLiteral("ViewMode"), QStringLiteral("list")));
    ASSERT_TRUE(UserDefaults::flushAll());
    struct stat before {};
    ASSERT_EQ(::stat(d.filePath().constData(), &before), 0);
    // True although no write follows: the result says that the file is not known to lack the
    // value.
    EXPECT_TRUE(d.setValue(QStringLiteral("ViewMode"), QStringLiteral("list")));
    ASSERT_TRUE(UserDefaults::flushAll());
    struct stat after {};
    ASSERT_EQ(::stat(d.filePath().constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(d.setValue(QStringLiteral("ViewMode"), QStringLiteral("icons")));
    ASSERT_TRUE(UserDefaults::flushAll());
    EXPECT_EQ(AtomicFile::read(d.filePath()), QByteArray(R"({"ViewMode":"icons"})"));
}

// A run of changes (a slider dragged) is written once, a moment after the
// first, on the settings' own thread, never on the thread that changes them.
TEST(UserDefaults, ARunOfChangesIsWrittenOnceOffTheCallersThread) {
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::domain(QStringLiteral("test.debounced"));
    ::unlink(d.filePath().constData());
    ASSERT_TRUE(UserDefaults::flushAll());
    // The values run from 0 to 50, so the file must end up holding 50. True from these calls means
    // that no failure is known, not that the value has reached the disk.
    for (int i = 0; i <= 50; ++i)
        ASSERT_TRUE(d.setValue(QStringLiteral("IconSize"), i));
    // Nothing written yet: the caller never waited on the disk.
    EXPECT_EQ(AtomicFile::readRegular(d.filePath()).status, AtomicFile::ReadStatus::missing);
    struct stat first {};
    ASSERT_TRUE(test::waitFor([&] { return ::stat(d.filePath().constData(), &first) == 0; }, 5000));
    EXPECT_EQ(AtomicFile::read(d.filePath()), QByteArray(R"({"IconSize":50})"));
    // Written once: no second file replaced the first since.
    test::runFor(UserDefaults::writeDelayMs * 2);
    // The wait of twice the write delay gives a second pending write time to land; it would show
    // as a different inode.
    struct stat later {};
    ASSERT_EQ(::stat(d.filePath().constData(), &later), 0);
    EXPECT_EQ(later.st_ino, first.st_ino);
}

// Follows one domain through a failing folder and its recovery. The listener hears of the failure
// once, while the results of setValue, setData and flushAll go on telling callers that the file is
// behind.
TEST(UserDefaults, AFailedWriteIsReportedOnceWithItsReason) {
    struct Failures final : UserDefaults::WriteFailures {
        void failed(const QString& domain, const QByteArray& file, int error) override {
            std::lock_guard guard(lock);
            told.append({domain, file, error});
        }
        struct Told {
            QString domain;
            QByteArray file;
            int error;
        };
        // Writes happen on the settings' own thread, so the report may arrive there while the test
        // reads the list; both sides take this lock.
        std::mutex lock;
        QList<Told> told;
    } failures;
    // The store is handed a pointer to a local object, so it has to be cleared again before this
    // test returns.
    UserDefaults::setWriteFailures(&failures);
    test::TempDir dir;
    // A regular file stands where a folder is needed, so any path below it fails with ENOTDIR.
    // Unlike missing permissions, this also works when the tests run as root.
    dir.writeFile("config/Kestrove", "a file where the settings folder belongs");
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", dir.path("config").constData(), 1), 0);
    // The reset comes after the environment change so that the domain is set up afresh under the
    // new config folder.
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::domain(QStringLiteral("test.unwritable"));
    d.setValue(QStringLiteral("ShowHidden"), true);
    EXPECT_FALSE(UserDefaults::flushAll());
    // Known now: changes say the file misses them, and are kept in memory.
    EXPECT_FALSE(d.setData(QStringLiteral("blob"), "x"));
    EXPECT_TRUE(d.boolValue(QStringLiteral("ShowHidden")));
    // The same value again is tried again, and fails again, told only once.
    EXPECT_FALSE(d.setValue(QStringLiteral("ShowHidden"), true));
    EXPECT_FALSE(UserDefaults::flushAll());
    {
        std::lock_guard guard(failures.lock);
        // Two flushes have failed by now, but the second failure repeats the first and adds no
        // report.
        ASSERT_EQ(failures.told.size(), 1);
        EXPECT_EQ(failures.told[0].domain, QStringLiteral("test.unwritable"));
        EXPECT_EQ(failures.told[0].file, dir.path("config/Kestrove/test.unwritable.json"));
        EXPECT_EQ(failures.told[0].error, ENOTDIR);
    }
    // Once the folder can be made, the next change writes everything kept.
    ASSERT_EQ(::unlink(dir.path("config/Kestrove").constData()), 0);
    dir.makeFolder("config/Kestrove");
    // Still false, because the last write known at this point failed. The flush below succeeds and
    // clears that state, so the next setValue returns true again.
    EXPECT_FALSE(d.setValue(QStringLiteral("ViewMode"), QStringLiteral("list")));
    EXPECT_TRUE(UserDefaults::flushAll());
    EXPECT_TRUE(d.setValue(QStringLiteral("ViewMode"), QStringLiteral("icons")));
    EXPECT_TRUE(UserDefaults::flushAll());
    // All three keys are there, including those set while writing was impossible. The blob "x" is
    // stored as base64, which gives "eA==".
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(dir.path("config/Kestrove/test.unwritable.json"))).object(),
              QJsonObject({{QStringLiteral("ShowHidden"), true},
                           {QStringLiteral("blob"), QStringLiteral("eA==")},
                           {QStringLiteral("ViewMode"), QStringLiteral("icons")}}));
    UserDefaults::setWriteFailures(nullptr);
    ::setenv("XDG_CONFIG_HOME", saved.constData(), 1);
    UserDefaults::resetAllForTesting();
}

// The first observer takes any sender and counts both KestroveTest posts. The second is bound to
// &sender, so the post without an object passes it by and it counts one. After removal a post that
// matched both changes nothing.
TEST(NotificationCenter, DeliversByNameAndObjectAndStopsAfterRemoval) {
    auto& c = NotificationCenter::shared();
    int any = 0, filtered = 0;
    int sender = 0;
    const auto t1 = c.addObserver(QStringLiteral("KestroveTest"), [&](const Notification&) { ++any; });
    const auto t2 = c.addObserver(
        QStringLiteral("KestroveTest"), [&](const Notification&) { ++filtered; }, nullptr, &sender);
    c.post(QStringLiteral("KestroveTest"));
    c.post(QStringLiteral("KestroveTest"), &sender, {{QStringLiteral("k"), 1}});
    c.post(QStringLiteral("Other"));
    EXPECT_EQ(any, 2);
    EXPECT_EQ(filtered, 1);
    c.removeObserver(t1);
    c.removeObserver(t2);
    c.post(QStringLiteral("KestroveTest"), &sender);
    EXPECT_EQ(any, 2);
}

TEST(NotificationCenter, ObserverWithContextIsDroppedWithIt) {
    auto& c = NotificationCenter::shared();
    int calls = 0;
    {
        // The context object dies at the end of this block, and its observer with it, without a
        // call to removeObserver. The post after the block therefore leaves the count at 1.
        QObject ctx;
        c.addObserver(
            QStringLiteral("KestroveCtx"), [&](const Notification&) { ++calls; }, &ctx);
        c.post(QStringLiteral("KestroveCtx"));
    }
    c.post(QStringLiteral("KestroveCtx"));
    EXPECT_EQ(calls, 1);
}

} // namespace
