// The program's texts in the user's language: the translation installed for
// the locale is loaded, and a right-to-left language mirrors the windows.
#include "Support/Translations.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"

#include <QGuiApplication>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// A compiled translation (.qm) holding one message of the "Kestrove" context.
QByteArray compiledTranslation(const QByteArray& source, const QString& translation) {
    // Integers in a .qm file are big-endian whatever the machine, so 8 becomes the bytes 00 00 00
    // 08.
    const auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    // One layout, tag, 32-bit length, then data, serves both the parts inside a message and the
    // sections of the file.
    const auto field = [&](char tag, const QByteArray& data) {
        return tag + be32(quint32(data.size())) + data;
    };
    QByteArray utf16;
    // The text is stored as UTF-16 with the high byte first: "L" becomes 00 4c.
    for (const QChar c : translation) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    const QByteArray message = field(3, utf16) + field(6, source) + field(7, "Kestrove") + '\1';
    // The message's hash: the ELF hash of its source text (and empty comment).
    quint32 h = 0;
    for (const char byte : source) {
        h = (h << 4) + uchar(byte);
        // The top four bits are folded into bits 4 to 7 and then cleared, so the next shift loses
        // nothing: 0x12345678 becomes 0x02345668.
        if (const quint32 g = h & 0xf0000000) h ^= g >> 24;
        h &= ~0xf0000000u;
    }
    // Zero is never used as a hash; an empty source, which skips the loop, would otherwise give
    // it.
    if (!h) h = 1;
    const QByteArray magic("\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd", 16);
    // The hash is paired with the message's offset, 0 because the only message starts its section.
    return magic + field(char(0x42), be32(h) + be32(0)) + field(char(0x69), message);
}

class TranslationsTest : public ::testing::Test {
protected:
    // The installed translation outlives the fixture, so a locale and folder without one are
    // installed to keep later tests on the source texts.
    void TearDown() override { Translations::install(QLocale::c(), dir.path("none")); }
    TempDir dir;
};

} // namespace

TEST_F(TranslationsTest, TheTranslationOfTheLocaleIsLoadedClosestFirst) {
    dir.writeFile("tr/kestrove_de.qm", compiledTranslation("Empty folder", QStringLiteral("Leerer Ordner")));
    dir.writeFile("tr/kestrove_fr.qm", compiledTranslation("Empty folder", QStringLiteral("Dossier vide")));
    const QString folder = QString::fromUtf8(dir.path("tr"));
    struct Case {
        QLocale locale;
        QString text;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Austria), QStringLiteral("Leerer Ordner")}, // de_AT takes de
        {QLocale(QLocale::French, QLocale::France), QStringLiteral("Dossier vide")},
        {QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("Empty folder")}, // none installed
    };
    // The order matters: Italian follows French, so it also shows that an earlier translation does
    // not linger.
    for (const Case& c : cases) {
        Translations::install(c.locale, folder);
        EXPECT_EQ(L("Empty folder"), c.text) << c.locale.name().toStdString();
    }
    EXPECT_TRUE(Translations::folder().endsWith(QStringLiteral("/share/kestrove/translations")));
}

TEST_F(TranslationsTest, ARightToLeftLanguageMirrorsTheApplication) {
    struct Case {
        QLocale locale;
        Qt::LayoutDirection direction;
    } cases[] = {
        {QLocale(QLocale::Arabic, QLocale::Egypt), Qt::RightToLeft},
        {QLocale(QLocale::Hebrew, QLocale::Israel), Qt::RightToLeft},
        {QLocale(QLocale::German, QLocale::Germany), Qt::LeftToRight},
    };
    // No translation exists here, so the direction must come from the locale alone. German comes
    // last and has to turn the mirroring off again.
    for (const Case& c : cases) {
        Translations::install(c.locale, QString::fromUtf8(dir.path("none")));
        EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction) << c.locale.name().toStdString();
    }
}
