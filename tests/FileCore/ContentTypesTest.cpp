#include "FileCore/ContentTypes.h"

#include <QMimeDatabase>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QStringList typesOf(const QString& name) {
    static const QMimeDatabase db;
    QStringList names;
    for (const QMimeType& type : db.mimeTypesForFileName(name))
        names.append(type.name());
    return names;
}

} // namespace

TEST(ContentTypes, NamesThatMatchMoreThanAnEndingHaveNoDecidingEnd) {
    // Whole names, names with a fixed start and endings with wildcards:
    // the database reads more of these than their ends.
    for (const char* name : {"CMakeLists.txt", "cmakelists.TXT", "Makefile", "makefile.am", "GNUmakefile",
                             "README.md", "ReadMe.txt", "ls.1", "libz.so.6", "core", "123.vdr", "clip.anim3",
                             "meson.build"}) {
        EXPECT_FALSE(ContentTypes::typeDecidingEnd(QString::fromUtf8(name))) << name;
    }
}

TEST(ContentTypes, NamesWithTheSameDecidingEndGetTheSameTypes) {
    // Each name against others ending in the same characters: whenever the
    // end is long enough for both and shorter than both, the database must
    // give both the same types (a name that is all ending is a case apart).
    const char* const names[] = {"IMG_0001.jpg",  "Report 12.PDF", "notes-3.txt",     "backup.tar.gz",
                                 "src.TAR.GZ",    "main.C",        "main.c",          "r\xc3\xa9sum\xc3\xa9 4.docx",
                                 "\xe5\x86\x99\xe7\x9c\x9f 5.heic", "draft~",          "a.b.c.qqqunknown",
                                 "weird.",        "Scan (3).png",  "x.cpio.gz",       "movie.mkv"};
    const char* const starts[] = {"Q", "zz.", "cpio", "tar", "r\xc3\xa9sum\xc3\xa9 ", "\xe5\x86\x99"};
    int compared = 0;
    for (const char* raw : names) {
        const QString name = QString::fromUtf8(raw);
        const std::optional<qsizetype> end = ContentTypes::typeDecidingEnd(name);
        ASSERT_TRUE(end) << raw;
        ASSERT_LE(*end, name.size()) << raw;
        if (*end == name.size()) continue;
        for (const char* start : starts) {
            const QString other = QString::fromUtf8(start) + name.right(*end);
            const std::optional<qsizetype> otherEnd = ContentTypes::typeDecidingEnd(other);
            if (!otherEnd || *otherEnd > *end) continue;
            EXPECT_EQ(typesOf(other), typesOf(name)) << raw << " / " << qPrintable(other);
            ++compared;
        }
    }
    EXPECT_GT(compared, 40);
    // A name that is all ending is not named by it.
    EXPECT_NE(typesOf(QStringLiteral(".mkv")), typesOf(QStringLiteral("movie.mkv")));
    // Endings of several parts are read whole, in any case.
    EXPECT_GE(ContentTypes::typeDecidingEnd(QStringLiteral("backup.tar.gz")), 7);
    EXPECT_GE(ContentTypes::typeDecidingEnd(QStringLiteral("src.TAR.GZ")), 7);
    // Past a character that isn't plain text only the database can tell.
    EXPECT_FALSE(ContentTypes::typeDecidingEnd(QStringLiteral(".tar\u212A")));
}
