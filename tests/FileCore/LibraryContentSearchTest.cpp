/*
 * Checks the search for words inside the files of given folders: which names lead to a look at the
 * text, when folded words count as held, and which paths come back. The tests write small files
 * into a temporary folder, ask ContentSearch::paths and compare the answer as paths below that
 * folder. The cache and the document reader belong to ContentSearch rather than to one test, so
 * the fixture sets them up before a test and clears them after it. Documents such as PDFs go
 * through that reader, and its call count shows when a cached text was used.
 */
#include "FileCore/Library/ContentSearch.h"

#include "FileCore/NameKey.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* w : list)
        out.append(QString::fromUtf8(w));
    return out;
}

// Turns a path in raw bytes into the text that paths() takes and returns; relative() goes the
// other way, so a name must survive both steps unchanged.
QString text(const QByteArray& path) {
    return FileName::decode(path);
}

// Paths below the fixture's folder.
QSet<QByteArray> relative(const TempDir& dir, const QSet<QString>& paths) {
    // The folder's path and the slash after it are cut off, hence size() + 1. Comparing bytes
    // rather than text keeps a name that is not valid UTF-8 exact.
    QSet<QByteArray> out;
    for (const QString& path : paths)
        out.insert(FileName::encode(path).mid(dir.path().size() + 1));
    return out;
}

// A document reader that reads documents as if they were plain text, and
// counts what it is asked.
class LibraryContentSearchWithDocuments : public testing::Test {
protected:
    // Atomic, so that the count holds even when the reader is called from several threads.
    std::atomic<int> reads{0};
    void SetUp() override {
        // Texts cached by an earlier test could answer without a call to the reader and make the
        // count too low.
        ContentSearch::clearCache();
        ContentSearch::setDocumentReader([this](const QByteArray& path, qsizetype) -> std::optional<QString> {
            ++reads;
            const std::optional<QByteArray> data = AtomicFile::read(path);
            if (!data) return std::nullopt;
            return QString::fromUtf8(*data);
        });
    }
    void TearDown() override {
        // The reader holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        ContentSearch::setDocumentReader({});
        ContentSearch::clearCache();
    }
};

TEST(LibraryContentSearch, WhatTheNameSaysOfTheText) {
    using G = ContentSearch::Group;
    // The extension decides, in capitals or not: Notes.TXT is text and paper.PDF a document. A
    // name without an extension is unknown rather than none, and such a file is still looked into:
    // README is among the files found further down.
    const std::pair<const char*, G> cases[] = {
        {"notes.txt", G::text},      {"Read me.md", G::text},       {"budget.csv", G::text},
        {"data.json", G::text},      {"letter.rtf", G::text},       {"page.html", G::text},
        {"main.cpp", G::text},       {"tool.py", G::text},          {"run.sh", G::text},
        {"app.js", G::text},         {"Notes.TXT", G::text},        {"Makefile", G::unknown},
        {"paper.PDF", G::documents}, {"letter.docx", G::documents}, {"sheet.ods", G::documents},
        {"photo.jpg", G::none},      {"song.mp3", G::none},         {"bundle.zip", G::none},
        {"no-extension", G::unknown},
    };
    for (const auto& [name, group] : cases)
        EXPECT_EQ(ContentSearch::walkGroupOf(QString::fromUtf8(name)), group) << name;
}

TEST(LibraryContentSearch, HoldsAllWords) {
    struct Case {
        const char* text;
        QStringList words;
        bool holds;
    };
    // Words of two letters must stand alone, so "to" is not held by "into", while the colon in
    // "TO:" ends a word. Longer words match inside others, as "voice" does in "invoices". One
    // missing word, such as "paid", makes the answer false.
    const Case cases[] = {
        {"Sent to the invoice desk", words({"to", "invoice"}), true},
        {"Sent into the invoice desk", words({"to", "invoice"}), false}, // short words are whole words
        {"TO: Invoice", words({"to", "invoice"}), true},
        {"invoices", words({"voice"}), true}, // longer words anywhere
        {"Facture réglée", words({"reglee"}), true},
        {"Facture re\u0301gle\u0301e", words({"RÉGLÉE"}), true},
        {"ｉｎｖｏｉｃｅ", words({"invoice"}), true}, // width
        {"to", words({"to"}), true},
        {"invoice", words({"invoice", "paid"}), false},
    };
    for (const Case& c : cases) {
        // holdsAll() gets both sides already folded; the accent, case and width rows pass because
        // NameKey::fold brings text and words to the same form.
        QStringList folded;
        for (const QString& w : c.words)
            folded.append(NameKey::fold(w));
        EXPECT_EQ(ContentSearch::holdsAll(NameKey::fold(QString::fromUtf8(c.text)), folded), c.holds)
            << c.text;
    }
}

TEST(LibraryContentSearch, ShortWordsAndNoFoldersAskNothing) {
    TempDir dir;
    dir.writeFile("docs/notes.txt", "to of invoice");
    // The file holds both "to" and "of", so the empty answer below comes from the words being too
    // short, not from missing text. One word of three letters is enough to ask, even beside a
    // short one.
    EXPECT_FALSE(ContentSearch::canAsk(words({"to", "of"})));
    EXPECT_TRUE(ContentSearch::canAsk(words({"to", "inv"})));
    EXPECT_TRUE(ContentSearch::paths(words({"to", "of"}), {text(dir.path("docs"))}, 10).isEmpty());
    EXPECT_TRUE(ContentSearch::paths(words({"invoice"}), {}, 10).isEmpty());
    dir.makeFolder("empty");
    EXPECT_TRUE(ContentSearch::paths(words({"invoice"}), {text(dir.path("empty"))}, 10).isEmpty());
    // A folder that does not exist gives an empty answer, just like an empty folder.
    EXPECT_TRUE(ContentSearch::paths(words({"invoice"}), {text(dir.path("missing"))}, 10).isEmpty());
}

TEST(LibraryContentSearch, FindsEveryKindOfTextButNotBinaryHiddenOrLinkedFiles) {
    TempDir dir;
    dir.writeFile("docs/notes.txt", "Pay the invoice by Friday");
    dir.writeFile("docs/sub/more notes.md", "# Invoice\nto pay");
    dir.writeFile("docs/main.cpp", "// invoice\nint main() {}");
    dir.writeFile("docs/tool.py", "invoice = 1");
    dir.writeFile("docs/README", "See the invoice");
    dir.writeFile("docs/invoice.txt", "a name is not a text");
    dir.writeFile("docs/other.txt", "nothing here");
    // The length of 10 is given because a zero byte follows the seven letters; without it the
    // array would end there and the file would be plain text.
    dir.writeFile("docs/binary.txt", QByteArray("invoice\0\1\2", 10));
    dir.writeFile("docs/.hidden-notes.txt", "invoice");
    dir.writeFile("docs/.cache/notes.txt", "invoice");
    dir.writeFile("docs/node_modules/readme.txt", "invoice");
    // Makes repo look like a Git working copy; its notes.txt must be found all the same.
    dir.writeFile("docs/repo/.git/HEAD");
    dir.writeFile("docs/repo/notes.txt", "invoice");
    // The byte E9 before a dot is not valid UTF-8, so the path matches only if the name passes
    // through QString and back without loss.
    dir.writeFile(QByteArray("docs/caf\xe9.txt"), "invoice");
    dir.makeSymlink("docs/link.txt", "notes.txt");
    const QSet<QString> found = ContentSearch::paths(words({"invoice"}), {text(dir.path("docs"))}, 100);
    EXPECT_EQ(relative(dir, found),
              (QSet<QByteArray>{"docs/notes.txt", "docs/sub/more notes.md", "docs/main.cpp", "docs/tool.py",
                                "docs/README", "docs/node_modules/readme.txt", "docs/repo/notes.txt",
                                QByteArray("docs/caf\xe9.txt")}));
}

TEST_F(LibraryContentSearchWithDocuments, TheLimitCountsEveryFileFound) {
    TempDir dir;
    // Fifteen documents and fifteen plain texts make 30 matches. The limit of 10 must hold for
    // both kinds together; a limit per kind would give 20.
    for (int i = 0; i < 15; ++i) {
        dir.writeFile("docs/paper" + QByteArray::number(i) + ".pdf", "the invoice");
        dir.writeFile("docs/notes" + QByteArray::number(i) + ".txt", "the invoice");
    }
    EXPECT_EQ(ContentSearch::paths(words({"invoice"}), {text(dir.path("docs"))}, 10).size(), 10);
    EXPECT_EQ(ContentSearch::paths(words({"invoice"}), {text(dir.path("docs"))}, 100).size(), 30);
}

TEST_F(LibraryContentSearchWithDocuments, OverlappingFoldersAnswerEachFileOnce) {
    TempDir dir;
    dir.writeFile("docs/a.pdf", "invoice");
    dir.writeFile("docs/sub/b.txt", "invoice");
    const QSet<QString> found = ContentSearch::paths(
        words({"invoice"}), {text(dir.path("docs")), text(dir.path("docs/sub")), text(dir.path("docs/"))},
        100);
    EXPECT_EQ(relative(dir, found), (QSet<QByteArray>{"docs/a.pdf", "docs/sub/b.txt"}));
    // a.pdf lies under two of the three folders given, docs and docs/, yet the reader is asked
    // once. b.txt is plain text and does not go through the reader.
    EXPECT_EQ(reads, 1);
}

TEST_F(LibraryContentSearchWithDocuments, TextsAreReadOnceUntilTheFileChanges) {
    TempDir dir;
    const QByteArray paper = dir.writeFile("docs/paper.pdf", "first draft");
    const QString docs = text(dir.path("docs"));
    EXPECT_EQ(ContentSearch::paths(words({"draft"}), {docs}, 10).size(), 1);
    EXPECT_EQ(ContentSearch::paths(words({"first"}), {docs}, 10).size(), 1);
    // Two different words, one read: what is kept is the text of the file, not the answer to a
    // question.
    EXPECT_EQ(reads, 1);

    dir.writeFile("docs/paper.pdf", "second version, longer");
    // Sets the modification time by hand and leaves the access time alone, so the change shows
    // even if both writes fall within one tick of the file system's clock.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, paper.constData(), times, 0), 0);
    // The old text must be gone. This look reads the file again and the next one uses the new
    // text, which brings the count to 2.
    EXPECT_TRUE(ContentSearch::paths(words({"draft"}), {docs}, 10).isEmpty());
    EXPECT_EQ(ContentSearch::paths(words({"second"}), {docs}, 10).size(), 1);
    EXPECT_EQ(reads, 2);
}

TEST_F(LibraryContentSearchWithDocuments, CancellingEndsTheLook) {
    TempDir dir;
    for (int i = 0; i < 50; ++i) {
        dir.writeFile("docs/paper" + QByteArray::number(i) + ".pdf", "invoice");
        dir.writeFile("docs/notes" + QByteArray::number(i) + ".txt", "invoice");
    }
    const QString docs = text(dir.path("docs"));
    // Cancelled from the first question on, so nothing is found and no document is read.
    EXPECT_TRUE(ContentSearch::paths(words({"invoice"}), {docs}, 100, [] { return true; }).isEmpty());
    EXPECT_EQ(reads, 0);

    // Cancelled part way: the plain texts stop at once.
    int asked = 0;
    // The first ten questions are answered with false and the eleventh with true. At most one
    // plain text may be added per question, hence the bound of 10; documents in the answer are
    // left out of that count.
    const QSet<QString> found =
        ContentSearch::paths(words({"invoice"}), {docs}, 100, [&] { return ++asked > 10; });
    int texts = 0;
    for (const QString& path : found)
        texts += path.endsWith(QLatin1String(".txt"));
    EXPECT_LE(texts, 10);
}

TEST(LibraryContentSearch, WithoutADocumentReaderDocumentsAreNotLookedInto) {
    ContentSearch::clearCache();
    TempDir dir;
    // The PDF holds the word as plain bytes, so it would turn up here if documents were read as
    // text when no reader is set.
    dir.writeFile("docs/paper.pdf", "invoice");
    dir.writeFile("docs/notes.txt", "invoice");
    const QSet<QString> found = ContentSearch::paths(words({"invoice"}), {text(dir.path("docs"))}, 10);
    EXPECT_EQ(relative(dir, found), QSet<QByteArray>{"docs/notes.txt"});
}

} // namespace
