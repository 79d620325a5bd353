// Reading the text of rich text, office documents, old Word documents and
// Apple's office documents.
#include "FileOps/Documents/DocumentFormats.h"
#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Documents/TextRecognition.h"
#include "common/TestSupport.h"
#include "common/ZipFixture.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::writeZip;

namespace {

// Each namespace constant is a list of attributes spliced into a root element after a space, so
// that the prefixes used in the test documents resolve to the namespaces of the real formats.
const QByteArray wordNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
const QByteArray odfNs = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"";
const QByteArray sheetNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
const QByteArray slideNs = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// Wraps the text in one paragraph of one run, which reads back as a single line. The text goes in
// as it is, so it must already be valid XML content.
QByteArray slide(const QByteArray& text) {
    return "<p:sld " + slideNs + "><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// The XML of Apple's office documents as their 2009 versions wrote it: a
// zip archive holding index.xml (Pages, Numbers) or index.apxl (Keynote).
const QByteArray appleNs = "xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\" "
                           "xmlns:sf=\"http://developer.apple.com/namespaces/sf\"";

// Inserts the text without escaping. The result is used both zipped as index.xml and as a loose
// file that is no archive.
QByteArray pagesXml(const QByteArray& text) {
    return "<?xml version=\"1.0\"?><sl:document " + appleNs +
           " xmlns:sl=\"http://developer.apple.com/namespaces/sl\" sl:version=\"92008102400\">"
           "<sf:text-storage sf:kind=\"body\"><sf:text-body><sf:section><sf:layout><sf:p>" +
           text + "</sf:p></sf:layout></sf:section></sf:text-body></sf:text-storage></sl:document>";
}

// Both values land inside sfa:s attributes, so a double quote, an ampersand or a less-than sign in
// them would break the XML. The column count, the two grid columns and the two cells have to
// change together.
QByteArray numbersXml(const QByteArray& first, const QByteArray& second) {
    return "<?xml version=\"1.0\"?><ls:document " + appleNs +
           " xmlns:ls=\"http://developer.apple.com/namespaces/ls\" ls:version=\"92008102400\">"
           "<ls:workspace-array><ls:workspace ls:workspace-name=\"Sheet "
           "1\"><ls:page-info><sf:layers><sf:layer>"
           "<sf:drawables><sf:tabular-info><sf:tabular-model sf:name=\"Table 1\">"
           "<sf:grid sf:numrows=\"1\" sf:numcols=\"2\"><sf:columns><sf:grid-column sf:width=\"98\"/>"
           "<sf:grid-column sf:width=\"98\"/></sf:columns><sf:rows><sf:grid-row sf:height=\"18\"/></sf:rows>"
           "<sf:datasource><sf:t sf:ct=\"0\"><sf:ct sfa:s=\"" +
           first + "\"/></sf:t><sf:t><sf:ct sfa:s=\"" + second +
           "\"/></sf:t></sf:datasource></sf:grid></sf:tabular-model></sf:tabular-info></sf:drawables>"
           "</sf:layer></sf:layers></ls:page-info></ls:workspace></ls:workspace-array></ls:document>";
}

QByteArray keynoteXml(const QByteArray& text) {
    return "<?xml version=\"1.0\"?><key:presentation " + appleNs +
           " xmlns:key=\"http://developer.apple.com/namespaces/keynote2\" key:version=\"92008102400\">"
           "<key:slide-list><key:slide><key:page><sf:layers><sf:layer><sf:drawables><sf:shape><sf:path>"
           "<sf:scalar-path sf:scalar=\"0\" sf:type=\"0\"><sf:size sfa:w=\"200\" "
           "sfa:h=\"50\"/></sf:scalar-path>"
           "</sf:path><sf:text><sf:text-storage sf:kind=\"textbox\"><sf:text-body><sf:p>" +
           text +
           "</sf:p></sf:text-body></sf:text-storage></sf:text></sf:shape></sf:drawables></sf:layer></"
           "sf:layers>"
           "</key:page></key:slide></key:slide-list></key:presentation>";
}

} // namespace

TEST(DocumentFormatsTest, OfficeDocumentsGiveTheirTextInOrder) {
    TempDir dir;
    struct Case {
        const char* name;
        QList<std::pair<QByteArray, QByteArray>> parts;
        QString expected;
    };
    // The budget's sheet1 comes first although sheet2 is listed before it. Its cells of type s are
    // indexes into the shared strings: 0 gives Rent, 1 joins the runs of Gas bill without the
    // phonetic GASU, and 7 is past the two strings and adds nothing. The formula B1/10 is dropped
    // and its stored result 95 kept. The slides come as 1, 2, 10, which sorting by name as text
    // would not give. In the letter, deleted text and field instructions are left out, and in the
    // notes a space count of 3 gives three spaces.
    const Case cases[] = {
        {"letter.docx",
         {{"[Content_Types].xml", "<Types/>"},
          {"word/document.xml",
           "<w:document " + wordNs +
               "><w:body><w:p><w:r><w:t>Dear </w:t></w:r><w:r><w:t xml:space=\"preserve\">Ms "
               "M\xC3\xBCller,</w:t>"
               "</w:r></w:p><w:p><w:r><w:t>Amount</w:t><w:tab/><w:t>42 &amp; more</w:t></w:r>"
               "<w:del><w:r><w:delText>struck</w:delText></w:r></w:del></w:p>"
               "<w:p><w:r><w:instrText>PAGE</w:instrText><w:t>Line</w:t><w:br/><w:t>two</w:t></w:r></w:p>"
               "</w:body></w:document>"}},
         QStringLiteral("Dear Ms M\u00FCller,\nAmount\t42 & more\nLine\ntwo\n")},
        {"notes.odt",
         {{"mimetype", "application/vnd.oasis.opendocument.text"},
          {"content.xml", "<office:document-content " + odfNs +
                              "><office:body><office:text><text:h>Title</text:h><text:p>One<text:s "
                              "text:c=\"3\"/>two<text:tab/><text:span>three</text:span></text:p>"
                              "<text:p>Next<text:line-break/>line</text:p></office:text></office:body>"
                              "</office:document-content>"}},
         QStringLiteral("Title\nOne   two\tthree\nNext\nline\n")},
        {"budget.xlsx",
         {{"xl/sharedStrings.xml", "<sst " + sheetNs +
                                       "><si><t>Rent</t></si><si><r><t>Gas "
                                       "</t></r><r><t>bill</t></r><rPh><t>GASU</t></rPh></si></sst>"},
          {"xl/worksheets/sheet2.xml",
           "<worksheet " + sheetNs +
               "><sheetData><row><c t=\"inlineStr\"><is><t>Second</t></is></c></row>"
               "</sheetData></worksheet>"},
          {"xl/worksheets/sheet1.xml",
           "<worksheet " + sheetNs +
               "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>950</v></c></row>"
               "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><f>B1/10</f><v>95</v></c>"
               "<c t=\"s\"><v>7</v></c></row></sheetData></worksheet>"}},
         QStringLiteral("Rent\t950\nGas bill\t95\nSecond\n")},
        {"talk.pptx",
         {{"ppt/slides/slide10.xml", slide("Tenth")},
          {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
          {"ppt/slides/slide2.xml", slide("Second")},
          {"ppt/slides/slide1.xml", slide("First")}},
         QStringLiteral("First\nSecond\nTenth\n")},
        {"novel.epub",
         {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", "<container><rootfiles/></container>"},
          {"OEBPS/chapter2.xhtml",
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Later.</p></body></html>"},
          {"OEBPS/chapter1.xhtml",
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Skip me</title>"
           "<style>p { color: red }</style></head><body><h1>One</h1><p>It <em>began</em> here.</p>"
           "<script>var x;</script></body></html>"}},
         QStringLiteral("One\nIt began here.\nLater.\n")},
    };
    for (const Case& c : cases) {
        writeZip(dir.path(c.name), c.parts);
        EXPECT_EQ(DocumentText::read(dir.url(c.name), 12000), std::optional<QString>(c.expected)) << c.name;
    }
    // The limit is in characters.
    EXPECT_EQ(DocumentText::read(dir.url("letter.docx"), 4), QStringLiteral("Dear"));
}

TEST(DocumentFormatsTest, BrokenOrHostileZippedDocumentsAreBounded) {
    TempDir dir;
    // Not a zip at all, and a zip without the document's part.
    dir.writeFile("fake.docx", "just some words");
    writeZip(dir.path("empty.docx"), {{"other.xml", "<a>text</a>"}});
    EXPECT_EQ(DocumentText::read(dir.url("fake.docx"), 100), std::nullopt);
    EXPECT_EQ(DocumentText::read(dir.url("empty.docx"), 100), std::nullopt);

    // A link to a document is not followed.
    writeZip(dir.path("real.docx"),
             {{"word/document.xml", "<w:document " + wordNs + "><w:p><w:t>Secret</w:t></w:p></w:document>"}});
    dir.makeSymlink("link.docx", dir.path("real.docx"));
    EXPECT_EQ(DocumentText::read(dir.url("link.docx"), 100), std::nullopt);
    EXPECT_EQ(DocumentText::read(dir.url("real.docx"), 100), QStringLiteral("Secret\n"));

    // Nesting past the limit ends the reading there, keeping what came before.
    QByteArray deep = "<w:document " + wordNs + "><w:p><w:t>Before</w:t></w:p>";
    // These 5000 paragraphs are opened and never closed, so the text Inside sits more than 5000
    // levels down and the XML also ends unfinished. Before stands in a closed paragraph ahead of
    // them and must survive both.
    for (int i = 0; i < 5000; ++i)
        deep += "<w:p>";
    deep += "<w:t>Inside</w:t>";
    writeZip(dir.path("deep.docx"), {{"word/document.xml", deep}});
    EXPECT_EQ(DocumentText::read(dir.url("deep.docx"), 100), QStringLiteral("Before\n"));

    // Entities that expand without end are not expanded.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">";
    // Entity a is ten characters long and each later one refers ten times to the one before it: b
    // stands for 100 characters, c for 1000, and j, nine steps after a, for ten thousand million.
    for (char level = 'b'; level <= 'j'; ++level)
        laughs += QByteArray("<!ENTITY ") + level + " \"" + QByteArray("&") + char(level - 1) + ";" +
                  QByteArray("&") + char(level - 1) + ";&" + char(level - 1) + ";&" + char(level - 1) + ";&" +
                  char(level - 1) + ";&" + char(level - 1) + ";&" + char(level - 1) + ";&" + char(level - 1) +
                  ";&" + char(level - 1) + ";&" + char(level - 1) + ";\">";
    laughs += "]><w:document " + wordNs + "><w:p><w:t>&j;</w:t></w:p></w:document>";
    writeZip(dir.path("laughs.docx"), {{"word/document.xml", laughs}});
    const std::optional<QString> expanded = DocumentText::read(dir.url("laughs.docx"), 1'000'000);
    // A full expansion would fill the limit and give exactly 1'000'000 characters, so a shorter
    // result shows that it did not happen. No text at all passes too, since value_or turns it into
    // an empty string.
    EXPECT_LT(expanded.value_or(QString()).size(), 1'000'000);

    // A part that unpacks to far more than it takes is read only up to the part limit.
    QByteArray bomb = "<w:document " + wordNs + "><w:p><w:t>";
    // The text alone is 1 MiB longer than the part limit, so the closing tags lie beyond what is
    // read and the text must be returned without them.
    bomb += QByteArray(DocumentFormats::partByteLimit + 1024 * 1024, 'x');
    bomb += "</w:t></w:p></w:document>";
    writeZip(dir.path("bomb.docx"), {{"word/document.xml", bomb}});
    bomb.clear();
    struct stat status {};
    ASSERT_EQ(::stat(dir.path("bomb.docx").constData(), &status), 0);
    // The repeated letter packs down to less than 1 MiB on disk. The size of the file therefore
    // says nothing about the size of the part, and the bound has to count unpacked bytes.
    EXPECT_LT(status.st_size, 1024 * 1024);
    const std::optional<QString> start = DocumentText::read(dir.url("bomb.docx"), 1000);
    EXPECT_EQ(start, QString(1000, u'x'));
    const std::optional<QString> all = DocumentText::read(dir.url("bomb.docx"), 60'000'000);
    ASSERT_TRUE(all.has_value());
    // Each x is one byte and one character, so the text can't hold more characters than the part
    // limit has bytes. The lower bound shows that the reading went well into the part instead of
    // giving up early.
    EXPECT_GT(all->size(), DocumentFormats::partByteLimit / 2);
    EXPECT_LE(all->size(), DocumentFormats::partByteLimit);
}

// rtfText takes bytes and needs no file, so the table calls it directly; the two files at the end
// go through DocumentText::read.
TEST(DocumentFormatsTest, RichTextGivesItsWordsOnly) {
    struct Case {
        const char* what;
        QByteArray rtf;
        std::optional<QString> expected;
    };
    // The same kind of escape gives different letters by code page: e9 is an e with an acute
    // accent under 1252, while cf is a Cyrillic letter under 1251. With uc1, one fallback
    // character after each Unicode escape is skipped, here the question mark. With uc0 none is,
    // and the space after 8364 only ends the number, so the exclamation mark follows the euro sign
    // directly. The three bytes after bin3 are closing braces, and counting them as braces would
    // end the group before b.
    const Case cases[] = {
        {"fonts, colours and styles are not text",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times New Roman;}}{\colortbl;\red255\green0\blue0;})"
         R"({\stylesheet{\s0 Normal;}}{\info{\title Hidden title}}\f0\fs24 Hello \b world\b0.\par Next line\par})",
         QStringLiteral("Hello world.\nNext line\n")},
        {"code-page escapes", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80 5\par})",
         QStringLiteral("caf\u00E9 \u20AC 5\n")},
        {"another code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})",
         QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442")},
        {"Unicode with its fallback skipped", R"({\rtf1\ansi\uc1 \u1055?\u1088?\u1080? and \uc0\u8364 !})",
         QStringLiteral("\u041F\u0440\u0438 and \u20AC!")},
        {"ignorable destinations and pictures",
         R"({\rtf1 A{\*\generator Writer 1.0;}B{\pict\pngblip 89504e47}C})", QStringLiteral("ABC")},
        {"escaped braces and backslashes, tabs and cells", R"({\rtf1 \{x\}\\y\tab z\cell w\row})",
         QStringLiteral("{x}\\y\tz\tw\n")},
        {"binary data is skipped", QByteArray("{\\rtf1 a\\bin3 }}}b}"), QStringLiteral("ab")},
        {"not rich text", "Hello", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentFormats::rtfText(c.rtf), c.expected) << c.what;

    TempDir dir;
    dir.writeFile("memo.rtf", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Account 12345678\par})");
    EXPECT_EQ(DocumentText::read(dir.url("memo.rtf"), 100), QStringLiteral("Account 12345678\n"));
    // A file named .rtf that is plain text is read as plain text.
    dir.writeFile("plain.rtf", "Just text");
    EXPECT_EQ(DocumentText::read(dir.url("plain.rtf"), 100), QStringLiteral("Just text"));
}

// Four small shell scripts act as converters. converterText gets the program, its arguments, a
// limit on the output and a time limit in milliseconds.
TEST(DocumentFormatsTest, OldWordConvertersRunWithAListOfArgumentsAndATimeLimit) {
    TempDir dir;
    // Prints each argument in its own brackets, so the output shows where one ends and the next
    // begins: -w and a path give [-w][path].
    const QByteArray echo =
        dir.writeFile("echo.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    // Writes output before it fails, so the missing result below shows that text from a converter
    // with a non-zero exit status is thrown away.
    const QByteArray fails = dir.writeFile("fails.sh", "#!/bin/sh\necho partial\nexit 1\n");
    // exec replaces the shell with sleep, so there is one process to end when time runs out, and
    // no child of the shell left holding the output open. Its 600 seconds are far beyond the 300
    // milliseconds it is given.
    const QByteArray hangs = dir.writeFile("hangs.sh", "#!/bin/sh\necho started\nexec sleep 600\n");
    const QByteArray binary = dir.writeFile("binary.sh", "#!/bin/sh\nprintf 'a\\000b'\n");
    // Without the execute bit no script would start, and the cases that expect no text would pass
    // for the wrong reason, so a failed chmod ends the test here.
    for (const QByteArray& script : {echo, fails, hangs, binary})
        ASSERT_EQ(::chmod(script.constData(), 0755), 0);

    // A name with spaces, quotes and a semicolon is one argument, never shell text.
    const QByteArray odd = dir.path("a b'; touch pwned;.doc");
    EXPECT_EQ(DocumentFormats::converterText(echo, {"-w", odd}, 4096, 10000),
              QStringLiteral("[-w][") + QString::fromUtf8(odd) + u']');
    // A shell that split the name at its semicolons would have run touch and left this file in the
    // working directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_EQ(DocumentFormats::converterText(fails, {}, 4096, 10000), std::nullopt);
    EXPECT_EQ(DocumentFormats::converterText(hangs, {}, 4096, 300), std::nullopt);
    EXPECT_EQ(DocumentFormats::converterText(binary, {}, 4096, 10000), std::nullopt);
    // Output past the limit is cut, keeping the start.
    EXPECT_EQ(DocumentFormats::converterText(echo, {"0123456789"}, 5, 10000), QStringLiteral("[0123"));
    // A relative path never reaches a converter, where it could read as an option.
    EXPECT_EQ(DocumentFormats::legacyWordText("-h.doc", 100), std::nullopt);
    EXPECT_EQ(DocumentFormats::legacyOfficeText("-h.xls", DocumentFormats::Format::legacySheet, 100),
              std::nullopt);
    EXPECT_EQ(DocumentFormats::appleText("--help.pages", DocumentFormats::Format::applePages, 100),
              std::nullopt);
    // Old office files go to the converters that come with catdoc, Apple's to
    // those of libetonyek.
    using DocumentFormats::Format;
    const struct {
        const char* name;
        Format format;
    } formats[] = {{"Budget.XLS", Format::legacySheet},
                   {"talk.ppt", Format::legacySlides},
                   {"show.pps", Format::legacySlides},
                   {"letter.doc", Format::legacyWord},
                   {"book.epub", Format::ebook},
                   {"Report.PAGES", Format::applePages},
                   {"sums.numbers", Format::appleNumbers},
                   {"talk.key", Format::appleKeynote},
                   {"notes.txt", Format::plain}};
    for (const auto& f : formats)
        EXPECT_EQ(DocumentFormats::formatOf(QString::fromLatin1(f.name)), f.format) << f.name;
}

TEST(DocumentFormatsTest, AppleOfficeDocumentsGiveTheirTextThroughTheirConverters) {
    for (const char* tool : {"pages2text", "numbers2text", "key2text"})
        ASSERT_FALSE(ChildProcess::findProgram(tool).isEmpty())
            << tool << " is missing: scripts/install-deps.sh installs libetonyek-tools";
    TempDir dir;
    const struct {
        const char* name;
        const char* part;
        QByteArray xml;
        // Only these words are looked for, so line breaks or other spacing the converter adds
        // around them do not matter.
        QStringList words;
    } cases[] = {
        {"report.pages", "index.xml", pagesXml("Quince harvest"), {QStringLiteral("Quince harvest")}},
        {"sums.numbers",
         "index.xml",
         numbersXml("Medlar", "42"),
         {QStringLiteral("Medlar"), QStringLiteral("42")}},
        {"talk.key", "index.apxl", keynoteXml("Loquat season"), {QStringLiteral("Loquat season")}},
        // A name that starts like an option still reaches the converter as a file.
        {"-x.pages", "index.xml", pagesXml("Hostile name"), {QStringLiteral("Hostile name")}},
        {"--help.pages", "index.xml", pagesXml("Longer option"), {QStringLiteral("Longer option")}},
    };
    for (const auto& c : cases) {
        writeZip(dir.path(c.name), {{c.part, c.xml}});
        const std::optional<QString> text = DocumentText::read(dir.url(c.name), 1000);
        ASSERT_TRUE(text.has_value()) << c.name;
        for (const QString& word : c.words)
            EXPECT_TRUE(text->contains(word)) << c.name << ": " << text->toStdString();
    }
    // The limit is in characters.
    EXPECT_EQ(DocumentText::read(dir.url("report.pages"), 6), QStringLiteral("Quince"));

    // A zip archive the converter can't read, and a link to a document, give nothing.
    writeZip(dir.path("other.pages"), {{"other.xml", "<a>text</a>"}});
    EXPECT_EQ(DocumentText::read(dir.url("other.pages"), 100), std::nullopt);
    dir.makeSymlink("link.pages", dir.path("report.pages"));
    EXPECT_EQ(DocumentText::read(dir.url("link.pages"), 100), std::nullopt);

    // A file that isn't a zip archive never reaches a converter, which would
    // read the folder's index.xml as its text; a key file is read as text.
    dir.makeFolder("loose");
    dir.writeFile("loose/index.xml", pagesXml("Neighbour"));
    dir.writeFile("loose/draft.pages", pagesXml("Own words"));
    const std::optional<QString> loose = DocumentText::read(dir.url("loose/draft.pages"), 10000);
    ASSERT_TRUE(loose.has_value());
    EXPECT_FALSE(loose->contains(QStringLiteral("Neighbour"))) << loose->toStdString();
    EXPECT_TRUE(loose->contains(QStringLiteral("Own words")));
    // formatOf gives the Keynote format for this extension, so it is the content, which is no zip
    // archive, that makes this plain text.
    dir.writeFile("server.key", "-----BEGIN PUBLIC KEY-----\nMFkwEwYH\n");
    EXPECT_EQ(DocumentText::read(dir.url("server.key"), 100),
              QStringLiteral("-----BEGIN PUBLIC KEY-----\nMFkwEwYH\n"));

    // Without the converters installed, the documents are not read.
    const QByteArray path = qgetenv("PATH");
    // With an empty folder as the whole PATH, the converters can't be found. The same report was
    // read above, so that is the only difference.
    qputenv("PATH", dir.makeFolder("empty"));
    const std::optional<QString> without = DocumentText::read(dir.url("report.pages"), 100);
    // PATH belongs to the whole process and is put back before the check, so later tests find
    // their programs whether or not it holds.
    qputenv("PATH", path);
    EXPECT_EQ(without, std::nullopt);
}

TEST(DocumentFormatsTest, RecognitionUsesTheInstalledLanguages) {
    TempDir dir;
    dir.makeFolder("none");
    dir.makeFolder("data");
    for (const char* name : {"deu.traineddata", "eng.traineddata", "osd.traineddata", "equ.traineddata",
                             "fra.traineddata", "bad name.traineddata", "notes.txt"})
        dir.writeFile(QByteArray("data/") + name, "x");
    const QStringList folders{QString::fromUtf8(dir.path("missing")), QString::fromUtf8(dir.path("none")),
                              QString::fromUtf8(dir.path("data"))};
    // English leads, then the others in alphabetical order. osd and equ are left out, as are the
    // name with a space and the file with another extension.
    EXPECT_EQ(TextRecognition::languagesIn(folders), QByteArrayLiteral("eng+deu+fra"));
    // With no language data found, the answer falls back to eng and is not empty.
    EXPECT_EQ(TextRecognition::languagesIn({QString::fromUtf8(dir.path("none"))}), QByteArrayLiteral("eng"));
}

// Counts how often pages are drawn, to tell a new recognition from a remembered result. Reader,
// painter and cache outlive the test, so it clears them at its end.
TEST(DocumentFormatsTest, ScansAreReadOnceWhileUnchanged) {
    TempDir dir;
    int drawn = 0;
    int pagesAsked = 0;
    DocumentText::setPdfTextReader([](const QByteArray& document, qsizetype) -> std::optional<QString> {
        // The document's bytes stand for its text layer here.
        return document.startsWith("layer:") ? QString::fromUtf8(document.mid(6)) : QStringLiteral(" \n ");
    });
    // Returns no pictures, so recognition can't find text whatever engine is installed. It holds
    // references to drawn and pagesAsked and must not outlive this test.
    DocumentText::setPdfPagePainter([&](const QByteArray&, int maxPages) {
        ++drawn;
        pagesAsked = maxPages;
        return QList<DocumentText::PagePicture>();
    });
    // A result remembered from earlier would keep the painter from being called and upset the
    // counts.
    DocumentText::clearRecognisedCache();
    // This layer has 40 characters and the one in short.pdf has 6. They fall on either side of the
    // length from which a layer is taken without drawing the pages.
    dir.writeFile("layer.pdf", "layer:A text layer long enough to be the text.");
    dir.writeFile("short.pdf", "layer:Page 1");
    dir.writeFile("scan.pdf", "%PDF scan");
    EXPECT_EQ(DocumentText::read(dir.url("layer.pdf"), 100),
              QStringLiteral("A text layer long enough to be the text."));
    EXPECT_EQ(drawn, 0);
    // The counts below need a recognition engine, so they are skipped where none is available.
    if (TextRecognition::engine()) {
        // A short layer is its own text when recognition finds nothing.
        EXPECT_EQ(DocumentText::read(dir.url("short.pdf"), 100), QStringLiteral("Page 1"));
        EXPECT_EQ(drawn, 1);
        EXPECT_EQ(pagesAsked, DocumentText::scannedPageLimit);
        DocumentText::read(dir.url("scan.pdf"), 100);
        DocumentText::read(dir.url("scan.pdf"), 100);
        // Two reads but one more drawing, from 1 to 2: the second read is answered from the cache,
        // even though the first found no text to remember.
        EXPECT_EQ(drawn, 2);
        // Changed, it is read again.
        dir.writeFile("scan.pdf", "%PDF another scan");
        // The new content is 17 bytes long against 9 before, so the change shows in the size even
        // if both writes get the same modification time.
        DocumentText::read(dir.url("scan.pdf"), 100);
        EXPECT_EQ(drawn, 3);
    }
    // The painter refers to this test's local counters, which are gone once it returns.
    DocumentText::setPdfPagePainter({});
    DocumentText::setPdfTextReader({});
    DocumentText::clearRecognisedCache();
}
