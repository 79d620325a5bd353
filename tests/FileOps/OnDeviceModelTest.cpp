/*
 * Checks the search words, names and summaries produced where no language model can answer. The
 * functions ending in `From` take the model's answer as an optional, so both branches can be
 * driven here: a fitting answer is tidied and used, otherwise the result is worked out from the
 * request or the document's own lines. The last test runs the whole path from files on disk, where
 * `ask` gives nothing and the fallback is what comes back.
 */
#include "FileOps/Finders/OnDeviceModel.h"
#include "common/TestSupport.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

const QString month = QStringLiteral("2024-03");
const QString reasonText = QStringLiteral("No model here.");

std::optional<QString> none() {
    return std::nullopt;
}

} // namespace

TEST(OnDeviceModelTest, TheModelIsNeverAvailableHereAndSaysWhy) {
    EXPECT_FALSE(OnDeviceModel::unavailableReason().isEmpty());
    // A summary puts the reason in front of its own sentence inside one pair of brackets, so a
    // reason without its full stop would run into that sentence.
    EXPECT_TRUE(OnDeviceModel::unavailableReason().endsWith(u'.'));
    EXPECT_FALSE(
        OnDeviceModel::ask(OnDeviceModel::summaryInstructions, QStringLiteral("Anything")).has_value());
}

TEST(OnDeviceModelTest, SearchWordsComeFromTheAnswerElseFromTheRequest) {
    struct Case {
        std::optional<QString> answer;
        QString request;
        QString expected;
    };
    // The first request loses `where`, `are`, `my` and `from`, its question mark and its capitals.
    // In `invoices - 2024` the dash leaves an empty piece that is still joined to its neighbours,
    // which is why two spaces are expected.
    const Case cases[] = {
        {none(), "Where are my PDF files from last week?", "pdf files last week"},
        {none(), "", ""},
        {none(), "   show   me    photos  ", "photos"},
        // A piece of punctuation only is trimmed to nothing but kept.
        {none(), "invoices - 2024", "invoices  2024"},
        {none(), "«Tax» (forms), please!", "tax forms"},
        {QString("PDF Last Week"), "whatever", "pdf last week"},
        {QString("\t pdf today \nmore words"), "x", "pdf today"},
        // A blank first line falls back to the request, whatever follows.
        {QString("  \npdf"), "Find my receipts", "receipts"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnDeviceModel::searchWordsFrom(c.answer, c.request), c.expected) << c.request.toStdString();
    EXPECT_EQ(OnDeviceModel::searchWords(QStringLiteral("What did I download today?")),
              QStringLiteral("download today"));
}

TEST(OnDeviceModelTest, NamesComeFromTheAnswerElseFromTheFirstFittingLine) {
    // The two sides of the limit on an answer. Lines taken from the text have their own, lower
    // limit of 48.
    const QString title59(59, u'a');
    const QString title60(60, u'a');
    struct Case {
        const char* what;
        std::optional<QString> answer;
        QString text;
        std::optional<QString> expected;
    };
    // Length is counted in characters as a reader sees them: `e` with a combining accent is one,
    // so 30 of them pass the limit of 48 although they take 60 code units. A line that doesn't fit
    // is passed over and the search goes on to the next.
    const Case cases[] = {
        {"title line", none(), "Quarterly Report\nRevenue grew.", "2024-03 Quarterly Report"},
        {"too short, then short enough", none(), "12\n\nPage 1\nMore", "2024-03 Page 1"},
        {"digits and punctuation only are no name", none(), "2024-03-05\n  Lease Agreement  ",
         "2024-03 Lease Agreement"},
        {"slashes become dashes", none(), "Invoice 2024/03", "2024-03 Invoice 2024-03"},
        {"longer than 48 is skipped", none(), QString(49, u'x') + "\nShort Title", "2024-03 Short Title"},
        {"48 is taken", none(), QString(48, u'x'), "2024-03 " + QString(48, u'x')},
        // 30 characters in 60 code units.
        {"a decomposed accent counts once", none(), QString("e\u0301").repeated(30),
         "2024-03 " + QString("e\u0301").repeated(30)},
        {"nothing fits", none(), "1\n2\n---\n" + QString(60, u'y'), std::nullopt},
        {"no text", none(), "", std::nullopt},
        {"carriage returns go with the break", none(), "Meeting Notes\r\nBody", "2024-03 Meeting Notes"},
        {"quoted answer", QString("\"Acme Invoice.\"\nmore"), "whatever text", "2024-03 Acme Invoice"},
        {"59 characters are used", title59, "Fallback Line", "2024-03 " + title59},
        {"60 characters fall back", title60, "Fallback Line", "2024-03 Fallback Line"},
        {"blank answer falls back", QString(" . "), "Fallback Line", "2024-03 Fallback Line"},
        {"a slash in an answer cannot make a folder", QString("Q1/Q2 Plan"), "x", "2024-03 Q1-Q2 Plan"},
        // A document's control characters (escape sequences, page breaks) and
        // direction overrides never reach a name, where they would hide or
        // turn its text round.
        {"control characters become spaces", none(), "\f\x1b]0;x\x07Invoice\tMarch\x7f\u0085",
         "2024-03 ]0;x Invoice March"},
        {"direction overrides go", none(), "Invoice \u202Efdp.exe\u202C \u2067x\u2069",
         "2024-03 Invoice fdp.exe x"},
        {"a line of controls only is no name", none(), "\x1b\x1b\x1b\x1b\nReport", "2024-03 Report"},
        {"an answer is read the same way", QString("Plan\u202E\x1b[2J"), "x", "2024-03 Plan [2J"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnDeviceModel::nameFrom(c.answer, c.text, month), c.expected) << c.what;
}

TEST(OnDeviceModelTest, SuggestedNamesStayWithinTheSystemsNameLength) {
    // 40 characters, each a letter with 20 combining marks: short in
    // characters, far too long in bytes for one file name.
    QString line;
    for (int i = 0; i < 40; ++i)
        line += u'a' + QString(20, QChar(0x0301));
    const std::optional<QString> name = OnDeviceModel::nameFrom(std::nullopt, line, month);
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(name->startsWith(month + u' '));
    EXPECT_LE(name->toUtf8().size(), 200);
    // Cut between characters, never inside one.
    EXPECT_TRUE(name->endsWith(QString(20, QChar(0x0301))));
}

TEST(OnDeviceModelTest, SummariesNeedEnoughTextAndShowTheOpeningLinesWithoutTheModel) {
    // Exactly 40 characters still count as too little, even when there is an answer; the last case
    // adds two more and its answer is used.
    const QString forty(40, u'x');
    const QString line1 = QStringLiteral("The first line is long enough to keep.");
    const QString line2 = QStringLiteral("  The second line also makes the cut.  ");
    const QString line3 = QStringLiteral("Third line of the document, kept too.");
    const QString line4 = QStringLiteral("A fourth long line never shows at all.");
    const QString closing = QStringLiteral("\n\n(No model here. Showing the opening lines instead.)");
    struct Case {
        const char* what;
        std::optional<QString> answer;
        std::optional<QString> text;
        QString expected;
    };
    // `A short line of text.` has 21 characters: three such lines are enough text, yet none is
    // long enough to be shown, so the closing note stands alone, its leading line breaks included.
    const Case cases[] = {
        {"no text", none(), std::nullopt, OnDeviceModel::tooLittleText},
        {"40 characters after trimming", none(), "\n  " + forty + "  \n", OnDeviceModel::tooLittleText},
        {"40 characters even with an answer", QString("• x"), forty, OnDeviceModel::tooLittleText},
        {"enough text, no line longer than 25", none(), QString("A short line of text.\n").repeated(3),
         closing},
        {"three long lines of four", none(), line1 + "\nshort\n\n" + line2 + "\n" + line3 + "\n" + line4,
         "\u2022 " + line1 + "\n\u2022 " + line2.trimmed() + "\n\u2022 " + line3 + closing},
        {"the answer trimmed", QString("\n • One\n • Two \n"), forty + "yy", "• One\n • Two"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnDeviceModel::summaryFrom(c.answer, c.text, reasonText), c.expected) << c.what;
}

TEST(OnDeviceModelTest, JobsReadTheDocumentAndFallBack) {
    TempDir dir;
    dir.writeFile("notes.txt", "Lease Agreement\nThis lease is made between the landlord and the tenant.\n"
                               "Rent is due on the first day of every month, by transfer.\n");
    dir.writeFile("short.txt", "Too short.");
    // The length is given because the bytes hold zeros: read as a plain C string, the content
    // would end after the fourth byte.
    dir.writeFile("binary.dat", QByteArray("PK\x03\x04\x00\x00junk", 10));
    // Noon in the middle of the month: `suggestName` is given no zone, and this date falls in
    // March whichever zone it is read in.
    const Date date =
        Date::fromDateTime(QDateTime(QDate(2024, 3, 15), QTime(12, 0), QTimeZone::systemTimeZone()));

    EXPECT_EQ(OnDeviceModel::suggestName(dir.url("notes.txt"), date),
              QStringLiteral("2024-03 Lease Agreement"));
    EXPECT_FALSE(OnDeviceModel::suggestName(dir.url("binary.dat"), date).has_value());
    EXPECT_FALSE(OnDeviceModel::suggestName(dir.url("missing.txt"), date).has_value());

    // The heading `Lease Agreement` serves as the name above but, at 15 characters, is too short
    // to be shown as an opening line.
    const QString summary = OnDeviceModel::summarise(dir.url("notes.txt"));
    EXPECT_TRUE(summary.startsWith(QStringLiteral(
        "\u2022 This lease is made between the landlord and the tenant.\n\u2022 Rent is due")));
    EXPECT_TRUE(
        summary.endsWith(u'(' + OnDeviceModel::unavailableReason() + " Showing the opening lines instead.)"));
    EXPECT_EQ(OnDeviceModel::summarise(dir.url("short.txt")), OnDeviceModel::tooLittleText);
    EXPECT_EQ(OnDeviceModel::summarise(dir.url("binary.dat")), OnDeviceModel::tooLittleText);
}
