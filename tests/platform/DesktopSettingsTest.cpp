// Reading another program's GSettings: a schema of the tests' own, compiled
// into a temporary folder (the tests' settings backend keeps no values, so
// the schema's defaults are what is read).
#include "common/TestSupport.h"
#include "platform/DesktopSettings.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace kestrove::test {
namespace {

TEST(DesktopSettings, TextSettingsOfInstalledSchemasOnly) {
    TempDir dir;
    dir.writeFile("org.example.Backup.gschema.xml", R"(<schemalist>
  <schema id="org.example.Backup" path="/org/example/backup/">
    <key name="last-backup" type="s"><default>'2024-03-11T18:45:00Z'</default></key>
    <key name="never" type="s"><default>''</default></key>
    <key name="count" type="i"><default>3</default></key>
  </schema>
  <schema id="org.example.Relocatable">
    <key name="last-backup" type="s"><default>'x'</default></key>
  </schema>
</schemalist>
)");
    ASSERT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {QString::fromLocal8Bit(dir.path())}), 0);
    const QByteArray folder = dir.path();
    EXPECT_EQ(DesktopSettings::text("org.example.Backup", "last-backup", folder),
              QStringLiteral("2024-03-11T18:45:00Z"));
    EXPECT_EQ(DesktopSettings::text("org.example.Backup", "never", folder), QString());
    EXPECT_EQ(DesktopSettings::text("org.example.Backup", "count", folder), std::nullopt) << "not text";
    EXPECT_EQ(DesktopSettings::text("org.example.Backup", "missing", folder), std::nullopt);
    EXPECT_EQ(DesktopSettings::text("org.example.Relocatable", "last-backup", folder), std::nullopt);
    // Not installed: none, where GSettings itself would end the program.
    EXPECT_EQ(DesktopSettings::text("org.gnome.DejaDup", "last-backup"), std::nullopt);
    EXPECT_EQ(DesktopSettings::text("org.example.Backup", "last-backup"), std::nullopt);
}

} // namespace
} // namespace kestrove::test
