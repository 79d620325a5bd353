#include "FileOps/Finders/DocumentCandidates.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

QSet<QString> candidateNames(const QList<FileItem>& items) {
    QSet<QString> names;
    for (const FileItem& item : items)
        names.insert(item.name);
    return names;
}

} // namespace

TEST(DocumentCandidatesTest, TheWalkKeepsReadableDocumentsOnly) {
    TempDir dir;
    struct Case {
        const char* path;
        bool returned;
    };
    const Case cases[] = {
        {"root/Report.PDF", true},
        {"root/notes.txt", true},
        {"root/letter.pages", true},
        {"root/scan.heic", true},
        {"root/notes.markdown", false},
        {"root/archive.zip", false},
        {"root/photo.gif", false},
        {"root/.hidden.pdf", false},
        {"root/.git/config.txt", false},
        {"root/node_modules/inside-node.md", false},
        {"root/a/Pods/inside-pods.md", false},
        {"root/a/DerivedData/x.txt", false},
        {"root/Node_Modules/readme.md", true},
        {"root/a/b/c/d/e/f/deep6.txt", true},
        {"root/a/b/c/d/e/f/g/deep7.txt", false},
        {"root/Mail.app/inside.txt", false}, // a package: neither returned nor entered
    };
    for (const Case& c : cases)
        dir.writeFile(c.path, "x");
    dir.writeFile("root/Mail.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("root/listed.txt", "y");
    dir.makeSymlink("root/link.pdf", dir.path("root/Report.PDF"));
    dir.makeSymlink("root/linked", dir.path("root/a"));
    // Names in the folder's ".hidden" file carry the hidden flag.
    dir.writeFile("root/.hidden", "secret.txt\n");
    dir.writeFile("root/secret.txt", "x");

    const QSet<QString> names =
        candidateNames(DocumentText::candidates({dir.url("root", true)}, 1000, 60'000'000));
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.path).section(u'/', -1);
        EXPECT_EQ(names.contains(name), c.returned) << c.path;
    }
    EXPECT_FALSE(names.contains(QStringLiteral("link.pdf")));
    EXPECT_FALSE(names.contains(QStringLiteral("secret.txt")));
    // Each file once, although a link leads into a folder walked anyway.
    EXPECT_EQ(DocumentText::candidates({dir.url("root", true)}, 1000, 60'000'000).size(), names.size());
}

TEST(DocumentCandidatesTest, LimitsSizesAndRoots) {
    TempDir dir;
    for (int i = 0; i < 10; ++i)
        dir.writeFile("first/file" + QByteArray::number(i) + ".txt", "x");
    dir.writeFile("second/other.txt", "x");
    dir.writeFile("sizes/ten.txt", "0123456789");
    dir.writeFile("sizes/nine.txt", "012345678");
    const QUrl first = dir.url("first", true), second = dir.url("second", true);

    EXPECT_TRUE(DocumentText::candidates({}, 100, 100).isEmpty());
    EXPECT_TRUE(DocumentText::candidates({first}, 0, 100).isEmpty());
    // The limit is compared before each folder: the whole folder comes, and no later root.
    EXPECT_EQ(DocumentText::candidates({first, second}, 3, 100).size(), 10);
    // A missing root gives nothing and the next one is walked.
    EXPECT_EQ(candidateNames(DocumentText::candidates({dir.url("missing", true), second}, 100, 100)),
              QSet<QString>{QStringLiteral("other.txt")});
    // A file of exactly the cap is left out; one byte less is kept.
    EXPECT_EQ(candidateNames(DocumentText::candidates({dir.url("sizes", true)}, 100, 10)),
              QSet<QString>{QStringLiteral("nine.txt")});
}
