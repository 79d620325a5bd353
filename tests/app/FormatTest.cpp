#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

FileItem item(const QString& name, FileItem::Kind kind, int64_t size = 0) {
    FileItem i;
    i.parent = FileUrl::fromPath("/tmp/", true);
    i.name = name;
    i.kind = kind;
    i.size = size;
    return i;
}

TEST(Format, KindTexts) {
    EXPECT_EQ(Format::kindText(item(QStringLiteral("a"), FileItem::Kind::folder)), QStringLiteral("Folder"));
    EXPECT_EQ(Format::kindText(item(QStringLiteral("a"), FileItem::Kind::symlink)), QStringLiteral("Link"));
    EXPECT_EQ(Format::kindText(item(QStringLiteral("a.pdf"), FileItem::Kind::symlink)),
              QStringLiteral("Link to ") + Format::kindText(item(QStringLiteral("a.pdf"), FileItem::Kind::file)));

    EXPECT_EQ(Format::kindText(item(QStringLiteral("README"), FileItem::Kind::file)),
              QStringLiteral("Document"));
    EXPECT_EQ(Format::kindText(item(QStringLiteral("x.zzqq"), FileItem::Kind::file)),
              QStringLiteral("ZZQQ file"));
    const QString pdf = Format::kindText(item(QStringLiteral("r.pdf"), FileItem::Kind::file));
    EXPECT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdf.at(0).isUpper()) << pdf.toStdString();
    // The cache answers the same text again.
    EXPECT_EQ(Format::kindText(item(QStringLiteral("other.pdf"), FileItem::Kind::file)), pdf);
}

TEST(Format, ShownNames) {
    auto& d = UserDefaults::standard();
    Preferences::registerDefaults();
    struct Case {
        const char* name;
        FileItem::Kind kind;
        bool showExtensions;
        const char* shown;
    };
    const Case cases[] = {
        {"report.pdf", FileItem::Kind::file, true, "report.pdf"},
        {"report.pdf", FileItem::Kind::file, false, "report"},
        {".profile", FileItem::Kind::file, false, ".profile"},
        {"trailing.", FileItem::Kind::file, false, "trailing."},
        {"my.folder", FileItem::Kind::folder, false, "my.folder"},
        {"Tool.app", FileItem::Kind::package, true, "Tool"},
        {"Stuff.localized", FileItem::Kind::folder, true, "Stuff"},
    };
    for (const Case& c : cases) {
        d.setValue(QStringLiteral("ShowExtensions"), c.showExtensions);
        EXPECT_EQ(Format::displayName(item(QString::fromUtf8(c.name), c.kind)), QString::fromUtf8(c.shown))
            << c.name;
    }
    d.remove(QStringLiteral("ShowExtensions"));
}

TEST(Format, SizesAndDates) {
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 0)),
              QStringLiteral("Zero bytes"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 1)),
              QStringLiteral("1 byte"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 532)),
              QStringLiteral("532 bytes"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 12'345)),
              QStringLiteral("12 KB"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 1'260'000)),
              QStringLiteral("1.3 MB"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 3'450'000'000)),
              QStringLiteral("3.45 GB"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::symlink, 40)),
              QStringLiteral("--"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::package, 0)),
              QStringLiteral("--"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::folder)), QStringLiteral("--"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::folder), 0),
              QStringLiteral("Zero bytes"));

    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(Format::date(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(Format::date(Date::fromUnix(1.0)), QStringLiteral("--"));
    EXPECT_NE(Format::date(Date::fromUnix(2.0)), QStringLiteral("--"));
    EXPECT_TRUE(Format::date(Date::fromDateTime(now), now).startsWith(QStringLiteral("Today at ")));
    EXPECT_TRUE(
        Format::date(Date::fromDateTime(now.addDays(-1)), now).startsWith(QStringLiteral("Yesterday at ")));
    EXPECT_FALSE(
        Format::date(Date::fromDateTime(now.addDays(-3)), now).startsWith(QStringLiteral("Yesterday")));
    QLocale::setDefault(QLocale::system());
}

TEST(Format, TheHomeFolderIsCalledHome) {
    EXPECT_EQ(Format::folderTitle(FileUrl::fromPath(qgetenv("HOME"), true)), QStringLiteral("Home"));
    EXPECT_EQ(Format::folderTitle(FileUrl::fromPath(qgetenv("HOME") + "/Projects/", true)),
              QStringLiteral("Projects"));
    EXPECT_EQ(Format::folderTitle(FileUrl::fromPath("/", true)), QStringLiteral("/"));
}

} // namespace

TEST(Format, CountsTakeTheTranslationsPluralForms) {
    // English's own two forms without a translation.
    EXPECT_EQ(LN("%n result", "%n results", 1), QStringLiteral("1 result"));
    EXPECT_EQ(LN("%n result", "%n results", 0), QStringLiteral("0 results"));
    EXPECT_EQ(LN("%n result", "%n results", 2), QStringLiteral("2 results"));
    // A translation picks its form by the count, as its language counts.
    struct Translator final : QTranslator {
        QString translate(const char*, const char* source, const char*, int n) const override {
            if (QByteArray(source) != "%n results") return {};
            return n == 1  ? QStringLiteral("%n wynik")
                   : n < 5 ? QStringLiteral("%n wyniki")
                           : QStringLiteral("%n wyników");
        }
        bool isEmpty() const override { return false; }
    } translator;
    QCoreApplication::installTranslator(&translator);
    const QStringList forms = {LN("%n result", "%n results", 1), LN("%n result", "%n results", 3),
                               LN("%n result", "%n results", 7)};
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(forms, (QStringList{"1 wynik", "3 wyniki", "7 wyników"}));
}
