/*
 * Checks the alerts that tell when a folder grows past a limit, from the rule of a single alert up
 * to the list the application keeps. The first tests drive one alert in memory, the next ones read
 * typed limits and edit a list, and then lists are encoded, stored and read back, damaged ones
 * included. The last test uses the application's own defaults and notification center, which the
 * process shares, so it clears its key before and after and removes its observer.
 */
#include "FileOps/Housekeeping/SizeAlerts.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Leaves size, date and the alerted flag at their defaults, so the alert starts as one never
// measured. The id is new on each call.
SizeAlert makeAlert(const QString& path, int64_t limit) {
    SizeAlert alert;
    alert.id = QUuid::createUuid();
    alert.path = path;
    alert.limit = limit;
    return alert;
}

} // namespace

TEST(SizeAlertsTest, AnAlertTellsOnceUntilTheFolderShrinksClearlyBelowItsLimit) {
    SizeAlert alert = makeAlert(QStringLiteral("/f"), 100);
    const Date at = Date::fromUnix(1700000000.0);
    // (size, told now, alerted afterwards)
    const std::tuple<int64_t, bool, bool> steps[] = {
        {100, false, false}, {101, true, true},  {150, false, true}, {96, false, true},
        {95, false, true},   {94, false, false}, {101, true, true},
    };
    // One alert runs through the rows in order, each starting from the state the last one left.
    // Telling needs more than the limit, 101 and not 100; being ready to tell again needs less
    // than 95. A size that hovers between 95 and 101 therefore doesn't tell over and over.
    for (const auto& [size, told, alerted] : steps) {
        EXPECT_EQ(alert.measured(size, at), told) << size;
        EXPECT_EQ(alert.alerted, alerted) << size;
        EXPECT_EQ(alert.lastSize, size);
        EXPECT_EQ(alert.lastChecked, at);
    }
}

TEST(SizeAlertsTest, FillIsTheLastSizeAgainstTheLimit) {
    SizeAlert alert = makeAlert(QStringLiteral("/f"), 100);
    // Never measured is not the same as empty, so there is no value rather than 0.
    EXPECT_FALSE(alert.fill().has_value());
    alert.lastSize = 50;
    EXPECT_EQ(alert.fill(), 0.5);
    alert.lastSize = 150;
    // The share isn't capped at 1, so a folder over its limit shows by how much.
    EXPECT_EQ(alert.fill(), 1.5);
    // A limit of 0 gives 0 although the last size is 150; a plain division would give infinity.
    alert.limit = 0;
    EXPECT_EQ(alert.fill(), 0.0);
}

TEST(SizeAlertsTest, TypedSizesAreReadInPowersOfAThousand) {
    constexpr int64_t gb = 1000000000;
    // A bare number takes the unit passed in, so "20" is 20 GB here. A comma is a decimal point,
    // not a thousands mark: "1,000 MB" is 1.000 MB, or 1000000. The last row shows the upper end:
    // 9000000 TB would be 9e18 and is refused, although 64 bits could hold it, while 8999999 TB is
    // accepted.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"20 GB", 20 * gb},           {"500 MB", 500000000},
        {"1.5 TB", 1500000000000},    {"1,5 T", 1500000000000},
        {" \t20\t ", 20 * gb},        {"0.5k", 500},
        {"750 m", 750000000},         {"1,000 MB", 1000000},
        {"2e3 kb", 2000000},          {"7.9 kB", 7900},
        {"0", std::nullopt},          {"-5 GB", std::nullopt},
        {"", std::nullopt},           {"GB", std::nullopt},
        {"500 B", std::nullopt},      {"20 GiB", std::nullopt},
        {"twenty", std::nullopt},     {"inf", std::nullopt},
        {"nan gb", std::nullopt},     {"1e400", std::nullopt},
        {"9000000 TB", std::nullopt}, {"8999999 TB", 8999999000000000000},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SizeAlertStore::parseLimit(QString::fromUtf8(text), gb), expected) << text;
}

TEST(SizeAlertsTest, SetChangesTheFolderInTheListOrAppendsIt) {
    QList<SizeAlert> alerts = {makeAlert("/a", 10), makeAlert("/b", 20)};
    alerts[0].alerted = true;
    alerts[0].lastSize = 12;
    alerts[0].lastChecked = Date::fromUnix(5.0);
    // A copy, because set changes the entry in place.
    const SizeAlert before = alerts[0];
    SizeAlertStore::set(30, QStringLiteral("/a"), alerts);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].id, before.id);
    EXPECT_EQ(alerts[0].limit, 30);
    // The flag belonged to the old limit of 10, so a new limit clears it. The id and the last
    // measurement are still true of the folder and stay.
    EXPECT_FALSE(alerts[0].alerted);
    EXPECT_EQ(alerts[0].lastSize, before.lastSize);
    EXPECT_EQ(alerts[0].lastChecked, before.lastChecked);
    SizeAlertStore::set(40, QStringLiteral("/c"), alerts);
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[2].path, QStringLiteral("/c"));
    EXPECT_EQ(alerts[2].limit, 40);
    EXPECT_FALSE(alerts[2].id.isNull());
    EXPECT_FALSE(alerts[2].lastSize.has_value());
}

TEST(SizeAlertsTest, TheStoredListReadsBackAsWritten) {
    UserDefaults defaults(QStringLiteral("SizeAlertsRoundTrip"));
    const SizeAlertStore store(QStringLiteral("SizeAlerts"));
    EXPECT_TRUE(store.load(defaults).isEmpty());

    SizeAlert measured = makeAlert(QStringLiteral("/home/me/Downloads"), 20000000000);
    measured.alerted = true;
    measured.lastSize = 21000000000;
    // A quarter of a second is exact in binary, so the date can be compared for equality after the
    // trip through JSON.
    measured.lastChecked = Date::fromReference(788000000.25);
    const QList<SizeAlert> alerts = {measured, makeAlert(QStringLiteral("/srv/caf\u00E9"), 1)};
    ASSERT_TRUE(store.save(alerts, defaults));
    EXPECT_EQ(store.load(defaults), alerts);

    // Looks at the JSON itself, because a round trip alone would also pass if writer and reader
    // changed a key or a form together.
    const QJsonArray array = QJsonDocument::fromJson(SizeAlertStore::encode(alerts)).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.value("id").toString(), measured.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(first.value("lastChecked").toDouble(), 788000000.25);
    EXPECT_EQ(first.value("limit").toInteger(), 20000000000);
    const QJsonObject second = array[1].toObject();
    // An absent value is left out when written, though the reader also takes null for it.
    EXPECT_FALSE(second.contains("lastSize"));
    EXPECT_FALSE(second.contains("lastChecked"));
}

TEST(SizeAlertsTest, ReadingIsStrictPerListAndAcceptsNullForAbsent) {
    const QString id = QStringLiteral("\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"");
    // Builds a list of one alert with a sound id and path, so that only the members passed in
    // decide whether it reads.
    const auto list = [&](const QString& members) {
        return SizeAlertStore::decode(("[{" + id + ",\"path\":\"/a\"," + members + "}]").toUtf8());
    };
    const auto ok = list("\"limit\":5,\"alerted\":false,\"lastSize\":null,\"lastChecked\":null,\"other\":1");
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->size(), 1);
    EXPECT_FALSE(ok->first().lastSize.has_value());
    EXPECT_EQ(ok->first().id, QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    // Each row has a single defect: a required member missing, a fraction or text as the limit, 0
    // in place of false, or text as the size. One such alert makes the whole list unreadable.
    for (const char* bad : {"\"alerted\":false", "\"limit\":5", "\"limit\":5.5,\"alerted\":false",
                            "\"limit\":\"5\",\"alerted\":false", "\"limit\":5,\"alerted\":0",
                            "\"limit\":5,\"alerted\":false,\"lastSize\":\"big\""})
        EXPECT_FALSE(list(QString::fromUtf8(bad)).has_value()) << bad;
    EXPECT_FALSE(SizeAlertStore::decode("{}").has_value());
    EXPECT_FALSE(SizeAlertStore::decode("not json").has_value());
    EXPECT_FALSE(
        SizeAlertStore::decode(R"([{"id":"nope","path":"/a","limit":5,"alerted":false}])").has_value());
}

TEST(SizeAlertsTest, ADamagedStoredListIsSetAsideNotOverwritten) {
    UserDefaults defaults(QStringLiteral("SizeAlertsDamaged"));
    const SizeAlertStore store(QStringLiteral("SizeAlerts"));
    for (const QJsonValue& damaged : {QJsonValue(QStringLiteral("%%% not base64 JSON")), QJsonValue(42)}) {
        ASSERT_TRUE(defaults.setValue(QStringLiteral("SizeAlerts"), damaged));
        EXPECT_TRUE(store.load(defaults).isEmpty());
        // Loading does more than read here: the damaged value is moved from its key to another
        // one, so that a later save can't overwrite it.
        EXPECT_TRUE(defaults.storedValue(QStringLiteral("SizeAlerts")).isUndefined());
        bool keptAside = false;
        const QJsonObject all = defaults.dictionaryRepresentation();
        // Only the start of the new key is known, so the keys are searched. The value is compared
        // too, since the copy set aside in the first round may still be there in the second.
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.key().startsWith(QStringLiteral("SizeAlerts.corrupt-")) && it.value() == damaged)
                keptAside = true;
        EXPECT_TRUE(keptAside);
    }
    // Data that is base64 but not a list of alerts.
    ASSERT_TRUE(defaults.setData(QStringLiteral("SizeAlerts"), "[1,2]"));
    EXPECT_TRUE(store.load(defaults).isEmpty());
    // The next save writes a sound list.
    ASSERT_TRUE(store.save({makeAlert("/x", 1)}, defaults));
    EXPECT_EQ(store.load(defaults).size(), 1);
}

TEST(SizeAlertsTest, TheApplicationsAlertsAreKeptByStandardisedPath) {
    // Clears what an earlier run may have left in the shared defaults, as the counts below need an
    // empty start.
    UserDefaults::standard().remove(SizeAlerts::settingsKey);
    int posted = 0;
    const auto observer =
        NotificationCenter::shared().addObserver(SizeAlerts::changed, [&](const Notification&) { ++posted; });
    // The ".." and the closing slash go before the path is stored, so this is the folder
    // "/srv/media" and the lookups below find it under either spelling.
    const QUrl folder = FileUrl::fromPath("/srv/data/../media/", true);
    SizeAlerts::set(100, folder);
    EXPECT_EQ(posted, 1);
    const std::optional<SizeAlert> alert = SizeAlerts::alert(FileUrl::fromPath("/srv/media"));
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->path, QStringLiteral("/srv/media"));
    EXPECT_EQ(alert->limit, 100);
    SizeAlerts::set(200, FileUrl::fromPath("/srv/media", true));
    // The second set reached the same entry and changed its limit instead of adding another.
    EXPECT_EQ(SizeAlertStore(SizeAlerts::settingsKey).load(UserDefaults::standard()).size(), 1);
    EXPECT_EQ(SizeAlerts::alert(folder)->limit, 200);
    SizeAlerts::remove({QStringLiteral("/srv/media")});
    EXPECT_FALSE(SizeAlerts::alert(folder).has_value());
    // Two sets and one removal each posted once; the lookups posted nothing.
    EXPECT_EQ(posted, 3);
    // The observer holds a reference to the local counter, so it has to go before the function
    // ends.
    NotificationCenter::shared().removeObserver(observer);
    UserDefaults::standard().remove(SizeAlerts::settingsKey);
}
