/*
 * Pins down how a saved search is written to and read from a property-list file, both for the
 * program's own output and for files laid out differently. The fixture removes the saved-searches
 * folder around each test, so a test starts without one and fills it through write or put. Parsing
 * cases hand bytes straight to fromData, while the cases about names, sizes and file kinds go
 * through write, read and list on disk. Where a result is expected, whole SavedSearchFile values
 * are compared: the query, the scopes and the optional typed text.
 */
#include "FileCore/Search/SavedSearchFile.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// This prologue has a document type but declares no entities. The readable cases below rely on it
// being accepted, so refusing every DOCTYPE would break them.
const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// The body goes in unescaped: callers write "&amp;" themselves, and can pass broken markup such as
// an unclosed dict on purpose.
QByteArray plist(const QByteArray& body) {
    return header + "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A clean saved-searches folder for each test.
class SavedSearchFileTest : public ::testing::Test {
protected:
    // Clearing beforehand as well as afterwards matters when an earlier run stopped midway. The
    // list test also needs the folder to be absent at its start.
    void SetUp() override { test::removeTree(SavedSearchFile::folder()); }
    void TearDown() override { test::removeTree(SavedSearchFile::folder()); }

    // A failed ASSERT here returns from this helper only, and the calling test carries on. An
    // existing file of the same name is overwritten.
    static void put(const QByteArray& name, const QByteArray& content) {
        // fopen doesn't create parent folders, and SetUp has just removed this one.
        ASSERT_TRUE(SupportPaths::makeFolders(SavedSearchFile::folder()));
        FILE* f = ::fopen((SavedSearchFile::folder() + '/' + name).constData(), "wb");
        ASSERT_NE(f, nullptr);
        ::fwrite(content.constData(), 1, size_t(content.size()), f);
        ::fclose(f);
    }
};

} // namespace

TEST_F(SavedSearchFileTest, OwnFilesRoundTripAndCarryTheTypedText) {
    // The query, the first scope and the typed text all hold characters that XML reserves, so
    // equality after reading shows they are escaped on writing and restored on reading.
    const SavedSearchFile search{QStringLiteral("kMDItemFSName == \"*a&b<c>*\"c"),
                                 {QStringLiteral("/home/u/Docs & more"), SavedSearchFile::computerScope},
                                 QStringLiteral("pdfs \"a&b\" <this week>")};
    QString error;
    const std::optional<QUrl> url = search.write(QStringLiteral("Plans"), &error);
    ASSERT_TRUE(url) << error.toStdString();
    EXPECT_EQ(FileUrl::path(*url), SavedSearchFile::folder() + "/Plans.savedSearch");
    EXPECT_EQ(SavedSearchFile::read(*url), search);

    const SavedSearchFile foreign{QStringLiteral("x"), {SavedSearchFile::computerScope}, std::nullopt};
    const std::optional<QUrl> second = foreign.write(QStringLiteral("Other"));
    ASSERT_TRUE(second);
    EXPECT_EQ(SavedSearchFile::read(*second), foreign);
    // Without typed text the key must be missing from the bytes themselves, rather than written
    // with an empty value.
    EXPECT_FALSE(test::readFile(FileUrl::path(*second)).contains("KestroveQuery"));
}

TEST_F(SavedSearchFileTest, ComputerSearchWritesItsScopeAndAnEmptyFolderList) {
    const SavedSearchFile search{QStringLiteral("q"), {SavedSearchFile::computerScope}, QStringLiteral("q")};
    const QByteArray data = search.data();
    // Parsing as a plain property list, not through fromData, exposes keys that a SavedSearchFile
    // has no field for, such as CompatibleVersion and FinderFilesOnly.
    const std::optional<QVariant> root = PropertyList::parse(data);
    ASSERT_TRUE(root);
    const QVariantMap top = root->toMap();
    EXPECT_EQ(top.value("CompatibleVersion").toLongLong(), 1);
    EXPECT_EQ(top.value("RawQueryDict").toMap().value("SearchScopes").toList(),
              QVariantList{SavedSearchFile::computerScope});
    EXPECT_EQ(top.value("RawQueryDict").toMap().value("FinderFilesOnly"), QVariant(true));
    // The scope is stored a second time here. It is the list that reading falls back to when
    // SearchScopes is of no use.
    EXPECT_EQ(top.value("SearchCriteria").toMap().value("FXScopeArrayOfPaths").toList(),
              QVariantList{SavedSearchFile::computerScope});
    EXPECT_EQ(top.value("SearchCriteria").toMap().value("CurrentFolderPath").toList(), QVariantList());
    EXPECT_TRUE(data.startsWith("<?xml"));
    EXPECT_TRUE(data.contains("<!DOCTYPE plist"));
}

TEST_F(SavedSearchFileTest, SavingUnderATakenNameCountsUpAndNeverReplaces) {
    const SavedSearchFile search{QStringLiteral("q"), {QStringLiteral("/tmp")}, std::nullopt};
    QStringList names;
    // The first save gets the bare name and the count starts at 2, so the three rounds give
    // "Work", "Work 2" and "Work 3".
    for (int i = 0; i < 3; ++i) {
        const std::optional<QUrl> url = search.write(QStringLiteral("Work"));
        ASSERT_TRUE(url);
        names.append(FileUrl::lastComponent(*url));
    }
    EXPECT_EQ(names, (QStringList{"Work.savedSearch", "Work 2.savedSearch", "Work 3.savedSearch"}));
    // A slash can't reach another folder.
    const std::optional<QUrl> url = search.write(QStringLiteral("../up/there"));
    ASSERT_TRUE(url);
    // Each slash becomes a hyphen and the dots stay, which leaves "..-up-there" as a single path
    // component.
    EXPECT_EQ(FileUrl::path(*url), SavedSearchFile::folder() + "/..-up-there.savedSearch");
    EXPECT_FALSE(test::hasTemporaryNames(SavedSearchFile::folder()));
}

TEST_F(SavedSearchFileTest, WriteFailureIsReportedAndLeavesNoFile) {
    // A file where the folder should be: the folder can't be made.
    ASSERT_TRUE(SupportPaths::makeFolders(SupportPaths::supportFolder()));
    // Whatever is at the folder's path has to go first, because fopen can't open a directory for
    // writing.
    test::removeTree(SavedSearchFile::folder());
    FILE* f = ::fopen(SavedSearchFile::folder().constData(), "wb");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
    QString error;
    const SavedSearchFile search{QStringLiteral("q"), {}, std::nullopt};
    EXPECT_FALSE(search.write(QStringLiteral("A"), &error));
    EXPECT_FALSE(error.isEmpty());
    ::unlink(SavedSearchFile::folder().constData());
}

TEST_F(SavedSearchFileTest, ForeignFilesReadWhatTheyHold) {
    struct Case {
        const char* what;
        QByteArray body;
        // nullopt means the whole document is refused; otherwise every field must match.
        std::optional<SavedSearchFile> expected;
    };
    const QString computer = SavedSearchFile::computerScope;
    // Scopes come from SearchScopes, then FXScopeArrayOfPaths, then the whole computer. A list
    // counts only if it is non-empty and all strings: "/a" followed by the integer 1 doesn't keep
    // "/a" but gives the computer. A structural fault refuses the document even after a good
    // query, as the unclosed dict shows.
    const QList<Case> cases = {
        {"query only inside RawQueryDict",
         "<dict><key>RawQueryDict</key><dict><key>RawQuery</key><string>inner</string>"
         "<key>SearchScopes</key><array><string>/a</string></array></dict></dict>",
         SavedSearchFile{"inner", {"/a"}, std::nullopt}},
        {"top-level query wins",
         "<dict><key>RawQuery</key><string>top</string><key>RawQueryDict</key><dict>"
         "<key>RawQuery</key><string>inner</string></dict></dict>",
         SavedSearchFile{"top", {computer}, std::nullopt}},
        {"empty scopes fall back to the criteria's paths",
         "<dict><key>RawQuery</key><string>q</string><key>RawQueryDict</key><dict><key>SearchScopes</key>"
         "<array/></dict><key>SearchCriteria</key><dict><key>FXScopeArrayOfPaths</key><array>"
         "<string>/x</string><string>/y</string></array></dict></dict>",
         SavedSearchFile{"q", {"/x", "/y"}, std::nullopt}},
        {"neither scope list: the computer", "<dict><key>RawQuery</key><string>q</string></dict>",
         SavedSearchFile{"q", {computer}, std::nullopt}},
        {"a query that is not a string", "<dict><key>RawQuery</key><integer>3</integer></dict>",
         std::nullopt},
        {"scopes that are not all strings fall back",
         "<dict><key>RawQuery</key><string>q</string><key>RawQueryDict</key><dict><key>SearchScopes</key>"
         "<array><string>/a</string><integer>1</integer></array></dict></dict>",
         SavedSearchFile{"q", {computer}, std::nullopt}},
        {"other keys and types are passed over",
         "<dict><!-- c --><key>Extra</key><array><real>1.5</real><date>2020-01-01T00:00:00Z</date>"
         "<data>AAEC</data><false/></array><key>RawQuery</key><string>a &amp; b</string>"
         "<key>KestroveQuery</key><string>pdfs</string></dict>",
         SavedSearchFile{"a & b", {computer}, QStringLiteral("pdfs")}},
        {"a top level that is not a dictionary", "<array><string>q</string></array>", std::nullopt},
        {"an unknown element", "<dict><key>RawQuery</key><thing>q</thing></dict>", std::nullopt},
        {"a value without its key", "<dict><string>q</string></dict>", std::nullopt},
        {"unclosed", "<dict><key>RawQuery</key><string>q</string>", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SavedSearchFile::fromData(plist(c.body)), c.expected) << c.what;
}

TEST_F(SavedSearchFileTest, HostileDocumentsReadAsNothing) {
    // The body brings its own plist element because each case puts a different prologue before it.
    // The query is nothing but the entity reference, so a result would mean the entity had been
    // let through.
    const QByteArray body = "<plist><dict><key>RawQuery</key><string>&e;</string></dict></plist>";
    QByteArray deep = "<plist>";
    // With 5000 arrays opened and none closed, parsing must come back with nothing rather than
    // exhaust the stack on nested levels.
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    const QList<std::pair<const char*, QByteArray>> cases = {
        {"internal entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"boom\">]>" + body},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + body},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\"><!ENTITY e \"&a;&a;&a;&a;\">]>" + body},
        {"undeclared entity", "<?xml version=\"1.0\"?>" + body},
        {"another document type", "<?xml version=\"1.0\"?><!DOCTYPE html>" + body},
        {"deep nesting", deep},
        {"not XML", "bplist00\x01\x02"},
        {"empty", ""},
        {"text after the root", plist("<dict><key>RawQuery</key><string>q</string></dict>") + "junk"},
    };
    for (const auto& [what, data] : cases)
        EXPECT_FALSE(SavedSearchFile::fromData(data)) << what;
}

TEST_F(SavedSearchFileTest, TooLargeAndNonRegularFilesAreNotRead) {
    // The string alone is sizeLimit bytes, so the markup around it pushes the file over the limit.
    // The document is otherwise well formed, which leaves size as the reason to refuse it.
    QByteArray big = plist("<dict><key>RawQuery</key><string>" +
                           QByteArray(int(SavedSearchFile::sizeLimit), 'a') + "</string></dict>");
    put("Big.savedSearch", big);
    EXPECT_FALSE(SavedSearchFile::read(FileUrl::fromPath(SavedSearchFile::folder() + "/Big.savedSearch")));
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // read that simply opened the path would hang the test. The folder already exists thanks to
    // put above.
    ASSERT_EQ(::mkfifo((SavedSearchFile::folder() + "/Pipe.savedSearch").constData(), 0600), 0);
    EXPECT_FALSE(SavedSearchFile::read(FileUrl::fromPath(SavedSearchFile::folder() + "/Pipe.savedSearch")));
    EXPECT_FALSE(
        SavedSearchFile::read(FileUrl::fromPath(SavedSearchFile::folder() + "/Missing.savedSearch")));
}

TEST_F(SavedSearchFileTest, ListKeepsTheExactExtensionInNaturalOrder) {
    // This has to come before the first put, which creates the folder.
    EXPECT_TRUE(SavedSearchFile::list().isEmpty()); // no folder
    // The extension is matched case by case, so "c.SAVEDSEARCH" and "a.savedsearch" drop out, as
    // does a further ".bak". A bare ".savedSearch" has no name before its extension and is left
    // out, yet the hidden ".h.savedSearch" stays. The files hold an empty dict with no query, so
    // listing doesn't depend on a readable search.
    for (const char* name : {"b 10.savedSearch", "b 2.savedSearch", "A.savedSearch", "c.SAVEDSEARCH",
                             "d.savedSearch.bak", ".savedSearch", "a.savedsearch", ".h.savedSearch"})
        put(name, plist("<dict/>"));
    QStringList names;
    for (const QUrl& url : SavedSearchFile::list())
        names.append(FileUrl::lastComponent(url));
    // Runs of digits compare as numbers, which puts "b 2" before "b 10"; plain character order
    // would reverse them.
    EXPECT_EQ(names, (QStringList{".h.savedSearch", "A.savedSearch", "b 2.savedSearch", "b 10.savedSearch"}));
}
