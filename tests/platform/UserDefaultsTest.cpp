#include "platform/AtomicFile.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

TEST(UserDefaults, StoredValuesWinOverDefaultsAndPersist) {
    UserDefaults::resetAllForTesting();
    auto& d = UserDefaults::domain(QStringLiteral("test.persist"));
    d.registerDefaults({{QStringLiteral("ShowHidden"), false}, {QStringLiteral("ViewMode"), QStringLiteral("list")}});
    EXPECT_FALSE(d.boolValue(QStringLiteral("ShowHidden"), true));
    d.setValue(QStringLiteral("ShowHidden"), true);
    EXPECT_TRUE(d.boolValue(QStringLiteral("ShowHidden")));
    EXPECT_TRUE(d.storedValue(QStringLiteral("ViewMode")).isUndefined());
    EXPECT_EQ(d.stringValue(QStringLiteral("ViewMode")), QStringLiteral("list"));

    // A fresh load reads the file; registered defaults are not persisted.
    UserDefaults::resetAllForTesting();
    auto& again = UserDefaults::domain(QStringLiteral("test.persist"));
    EXPECT_TRUE(again.boolValue(QStringLiteral("ShowHidden")));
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
    EXPECT_EQ(d.integerValue(QStringLiteral("n"), 7), 7);
    d.setData(QStringLiteral("blob"), QByteArray("\x00\xff", 2));
    EXPECT_EQ(d.dataValue(QStringLiteral("blob")), QByteArray("\x00\xff", 2));
}

TEST(NotificationCenter, DeliversByNameAndObjectAndStopsAfterRemoval) {
    auto& c = NotificationCenter::shared();
    int any = 0, filtered = 0;
    int sender = 0;
    const auto t1 = c.addObserver(QStringLiteral("KestroveTest"), [&](const Notification&) { ++any; });
    const auto t2 =
        c.addObserver(QStringLiteral("KestroveTest"), [&](const Notification&) { ++filtered; }, nullptr, &sender);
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
        QObject ctx;
        c.addObserver(QStringLiteral("KestroveCtx"), [&](const Notification&) { ++calls; }, &ctx);
        c.post(QStringLiteral("KestroveCtx"));
    }
    c.post(QStringLiteral("KestroveCtx"));
    EXPECT_EQ(calls, 1);
}

} // namespace
