// The table of file servers seen on the local network, fed as the service
// browsers report (the Avahi daemon itself is not started here).
#include "platform/NetworkServices.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

TEST(NetworkServices, SightingsAndLossesMakeTheHostTable) {
    NetworkServices& table = NetworkServices::shared();
    int notices = 0;
    QObject context;
    QObject::connect(&table, &NetworkServices::changed, &context, [&] { ++notices; });
    struct Step {
        enum { found, removed } what;
        const char* name;
        const char* type;
        const char* expected; // the name's address afterwards; null: none
    };
    const Step steps[] = {
        {Step::found, "Office NAS", "_sftp-ssh._tcp", "sftp://Office-NAS.local"},
        {Step::found, "Office NAS", "_webdav._tcp", "sftp://Office-NAS.local"}, // no other kind replaces it
        {Step::found, "Office NAS", "_smb._tcp", "smb://Office-NAS.local"},      // SMB does
        {Step::found, "Office NAS", "_sftp-ssh._tcp", "smb://Office-NAS.local"}, // and stays
        {Step::found, "Ann's files/../x", "_webdav._tcp", "dav://Ann-s-files----x.local"},
        {Step::removed, "Office NAS", nullptr, nullptr},
        {Step::removed, "never seen", nullptr, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QString name = QString::fromUtf8(step.name);
        if (step.what == Step::found)
            table.found(name, QString::fromLatin1(step.type));
        else
            table.removed(name);
        if (step.expected)
            EXPECT_EQ(table.hosts().value(name), QString::fromUtf8(step.expected));
        else
            EXPECT_FALSE(table.hosts().contains(name));
    }
    EXPECT_EQ(table.hosts().size(), 1);
    // Sightings in one go make one notice.
    ASSERT_TRUE(waitFor([&] { return notices > 0; }));
    EXPECT_EQ(notices, 1);
    table.removed(QStringLiteral("Ann's files/../x"));
}

} // namespace
