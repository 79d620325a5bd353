/*
 * Checks how a text and its file name are sorted into kinds of sensitive document. A table of
 * short texts pins down which evidence is enough and which is not: in many rows a lone word or
 * number pattern gives an empty list. Card numbers have a table of their own for length,
 * separators, first digit and check digit, and the check-digit sum is also tested by itself.
 */
#include "FileOps/Finders/SensitiveDocuments.h"

#include <gtest/gtest.h>

using namespace kestrove;
using Kind = SensitiveFinder::Kind;

TEST(SensitiveDocumentsTest, KindsNeedSpecificEvidence) {
    struct Case {
        const char* what;
        const char* text;
        const char* fileName;
        // Compared as an ordered list. In the row with several kinds the text names them as
        // medical, card, driving, but the answer is driving, card, medical, so the order is fixed
        // and not that of the text.
        QList<Kind> expected;
    };
    // Words match in either case, as "iban" and "DRIVER'S LICENSE" show, but the machine-readable
    // zone must be in capitals. In the "Nationality" row the word passport comes from the file
    // name alone, so text and name count together.
    const Case cases[] = {
        {"machine-readable zone", "P<GBRSMITH<<JOHN<<<<<<<<<", "scan.png", {Kind::passport}},
        {"machine-readable zone in lower case", "p<gbrsmith<<john<<<<<<<<<", "scan.png", {}},
        {"passport alone", "my passport photo", "a.txt", {}},
        {"passport with date of birth", "Passport\nDate of Birth: 1 Jan 1980", "a.txt", {Kind::passport}},
        {"passport in the file name", "Nationality: British", "passport-scan.pdf", {Kind::passport}},
        {"twelve digits alone", "1234 5678 9012", "a.txt", {}},
        {"twelve digits with aadhaar", "Aadhaar 1234 5678 9012", "a.txt", {Kind::identity}},
        {"pan number", "Income Tax Department ABCDE1234F", "a.txt", {Kind::identity}},
        {"pan pattern alone", "ABCDE1234F", "a.txt", {}},
        {"ssn pattern alone", "123-45-6789", "a.txt", {}},
        {"ssn with words", "Social Security 123-45-6789", "a.txt", {Kind::identity}},
        {"voter id", "Election Commission of India", "a.txt", {Kind::identity}},
        {"driving license", "Driving License", "a.txt", {Kind::driving}},
        {"driver's license", "DRIVER'S LICENSE", "a.txt", {Kind::driving}},
        {"statement alone", "Statement of work", "a.txt", {}},
        {"statement with balance", "Statement\nClosing balance 10.00", "a.txt", {Kind::bank}},
        {"iban without the word", "GB82 WEST 1234 5698 7654 32", "a.txt", {}},
        {"iban with the word", "IBAN GB82 WEST 1234 5698 7654 32", "a.txt", {Kind::bank}},
        {"iban written whole", "iban: BE68539007547034", "a.txt", {Kind::bank}},
        {"assessment year alone", "Assessment Year 2023-24", "a.txt", {}},
        {"assessment year and income", "Assessment Year 2023-24, total income", "a.txt", {Kind::tax}},
        {"p60", "Your P60 for 2023", "a.txt", {Kind::tax}},
        {"patient and rx inside a word", "Patient: Marx Brothers\nvisit", "a.txt", {Kind::medical}},
        {"rx without a patient word", "Marx Brothers prescription", "a.txt", {}},
        {"several kinds in order", "Patient ID 7, diagnosis\n4111 1111 1111 1111\nDriving licence", "a.txt",
         {Kind::driving, Kind::card, Kind::medical}},
        {"nothing", "Shopping list: eggs", "a.txt", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SensitiveFinder::kinds(QString::fromUtf8(c.text), QString::fromUtf8(c.fileName)), c.expected)
            << c.what;
}

TEST(SensitiveDocumentsTest, CardNumbersPassTheCheckDigitAndStartLikeCards) {
    // For 4111111111111111 every second digit from the right is doubled: 8 for the 4, 14 for seven
    // ones, and 8 for the ones left as they are, in all 30, a multiple of 10. A last digit of 2
    // makes it 31. In the "order 12" row the short number in front must not be joined to the
    // card's digits.
    const std::pair<const char*, bool> cases[] = {
        {"4111111111111111", true},       {"4111 1111 1111 1111", true}, {"4111-1111-1111-1111", true},
        {"card 4111111111111112 end", false}, // one digit changed
        {"1111111111111117", false},          // passes the check but starts with 1
        {"378282246310005", true},             // 15 digits
        {"411111111111", false},               // too short
        {"order 12, 4111 1111 1111 1111.", true},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SensitiveFinder::hasCardNumber(QString::fromUtf8(text)), expected) << text;

    // The sum is 70 here and 67 with the last digit 0 below.
    EXPECT_TRUE(SensitiveFinder::luhn(QStringLiteral("79927398713")));
    EXPECT_FALSE(SensitiveFinder::luhn(QStringLiteral("79927398710")));
    // The same digits as the valid number above, refused for their spaces: separators have to be
    // taken out before the call.
    EXPECT_FALSE(SensitiveFinder::luhn(QStringLiteral("7992 7398 713")));
}

TEST(SensitiveDocumentsTest, KindsHaveTheirNames) {
    // The name has one spelling, although a text may say license or licence.
    EXPECT_EQ(SensitiveFinder::toString(Kind::driving), QStringLiteral("Driving licence"));
    EXPECT_EQ(SensitiveFinder::toString(Kind::medical), QStringLiteral("Medical record"));
}
