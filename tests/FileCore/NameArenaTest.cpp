#include "FileCore/NameArena.h"
#include "FileCore/NameKey.h"
#include "platform/FileName.h"

#include <gtest/gtest.h>

#include <QList>
#include <memory>

using namespace kestrove;

namespace {

// Names of every shape a listing meets, as bytes.
QList<QByteArray> sampleNames() {
    return {
        QByteArray("plain.txt"),
        QByteArray("UPPER and lower 42.JPG"),
        QByteArray("r\xc3\xa9sum\xc3\xa9.pdf"),    // two-byte sequences
        QByteArray("\xe5\x86\x99\xe7\x9c\x9f"),    // three-byte sequences
        QByteArray("emoji \xf0\x9f\x98\x80 face"), // four bytes: a surrogate pair
        QByteArray("caf\xe9"),                     // Latin-1: not UTF-8
        QByteArray("cut \xe5\x86"),                // a sequence cut short at the end
        QByteArray("\xef\x9e\x80reserved"),        // a valid sequence of a reserved code point
        QByteArray("\xc0\xaf overlong"),           // an overlong form
        QByteArray("\xed\xa0\x80 surrogate"),      // an encoded surrogate
        QByteArray(250, 'n'),                      // as long as a name gets
        QByteArray(5000, 'L') + "\xff",            // longer than a shared block takes
    };
}

} // namespace

TEST(NameArena, NamesAreWhatTheDecoderGivesAndKeepTheirBytes) {
    const QList<QByteArray> samples = sampleNames();
    // Growing blocks, and blocks that stay as small as the first.
    for (const bool small : {false, true}) {
        QList<QString> made;
        {
            const auto arena = small ? std::make_unique<NameArena>(0) : std::make_unique<NameArena>();
            // Enough names to fill several blocks, so that names cross from one to the next.
            for (int round = 0; round < 300; ++round)
                for (const QByteArray& bytes : samples)
                    made.append(arena->decode(bytes.constData(), bytes.size()));
        } // the names outlive their arena
        for (qsizetype i = 0; i < made.size(); ++i) {
            const QByteArray& bytes = samples[i % samples.size()];
            ASSERT_EQ(made[i], FileName::decode(bytes)) << i << (small ? " small" : "");
            EXPECT_EQ(FileName::encode(made[i]), bytes) << i;
            EXPECT_EQ(made[i].utf16()[made[i].size()], 0) << i; // ends in a NUL like every QString
        }
    }
}

TEST(NameArena, ANameChangedLeavesItsNeighboursAlone) {
    NameArena arena;
    QString a = arena.decode("first", 5);
    const QString b = arena.decode("second", 6);
    QString c;
    char16_t* room = arena.allocate(5, c);
    std::copy_n(u"third", 5, room);
    a.append(QStringLiteral("-changed"));
    c[0] = QLatin1Char('T');
    EXPECT_EQ(a, QStringLiteral("first-changed"));
    EXPECT_EQ(b, QStringLiteral("second"));
    EXPECT_EQ(c, QStringLiteral("Third"));
}

TEST(NameArena, FoldingIntoAnArenaGivesTheSameText) {
    const QString names[] = {QStringLiteral("lower.txt"),       QStringLiteral("IMG_0042.JPG"),
                             QStringLiteral("Mixed Case 7"),    QString::fromUtf8("R\xc3\xa9sum\xc3\xa9"),
                             QString::fromUtf8("\xef\xbc\xa1"), QString()};
    NameArena arena;
    for (const QString& name : names)
        EXPECT_EQ(NameKey::fold(name, arena), NameKey::fold(name)) << name.toStdString();
}
