/*
 * Builds tiny PNG, GIF and JPEG headers in memory, wraps them in the OSC 1337 image command and
 * checks which pictures a TerminalScreen then holds. The first two tests call TerminalImage's
 * length and block arithmetic directly; the others go through feed and read back images(), the
 * cursor and the scrollback. The helpers write just enough bytes for the pixel size to be found,
 * so no picture here can really be drawn. Expected blocks rest on a cell of 8 by 16 pixels, also
 * where a test sets no cell size.
 */
#include "FileCore/Terminal/TerminalScreen.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The first bytes of a PNG file: enough for its pixel size.
QByteArray png(quint32 width, quint32 height) {
    // The explicit length keeps the NUL bytes, at which a plain C string would end. These 16 bytes
    // are the signature, the chunk length 13 and the chunk name, so the width starts at offset 16
    // and the height at 20.
    QByteArray b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    char be[4];
    qToBigEndian(width, be);
    b.append(be, 4);
    qToBigEndian(height, be);
    b.append(be, 4);
    // Five more header bytes, then four zeros in the place of the chunk's checksum: a picture is
    // accepted here without a matching checksum.
    return b + QByteArray("\x08\x06\0\0\0\0\0\0\0", 9);
}

QByteArray gif(quint16 width, quint16 height) {
    // Unlike PNG and JPEG, GIF stores its two sizes with the low byte first.
    QByteArray b("GIF89a");
    char le[2];
    qToLittleEndian(width, le);
    b.append(le, 2);
    qToLittleEndian(height, le);
    b.append(le, 2);
    return b + QByteArray("\0\0\0;", 4);
}

// A JPEG whose frame header comes after an application segment.
QByteArray jpeg(quint16 width, quint16 height) {
    // The segment length 0x10 counts its own two bytes, so a reader must skip 16 bytes after the
    // marker to land on the frame marker at offset 20.
    QByteArray b("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    b += QByteArray("\xff\xff\xc2\0\x11\x08", 6); // a fill byte, then a progressive frame
    char be[2];
    // A JPEG frame header holds the height before the width. Reading them the other way round
    // would turn 81 by 16 pixels into a block of 2 by 6 cells instead of 11 by 1.
    qToBigEndian(height, be);
    b.append(be, 2);
    qToBigEndian(width, be);
    b.append(be, 2);
    return b + QByteArray("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01\xff\xd9", 12);
}

QByteArray command(const QByteArray& parameters, const QByteArray& data) {
    // Base64 never contains a colon or BEL, so the first ends the parameters and the second the
    // command without any escaping.
    return "\033]1337;File=" + parameters + ':' + data.toBase64() + '\007';
}

} // namespace

TEST(TerminalImages, LengthsInPixels) {
    struct Case {
        std::optional<QString> value;
        std::optional<double> pixels;
    };
    // The calls below pass 640 as the whole length and 8 as the cell length: "50%" is half of 640,
    // a bare "1.5" is 1.5 cells or 12 pixels, and "px" is taken as it is. Text that gives no
    // finite number yields nullopt, the same as "auto".
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("auto"), std::nullopt},
        {QStringLiteral("120px"), 120},
        {QStringLiteral("2.5px"), 2.5},
        {QStringLiteral("50%"), 320},
        {QStringLiteral("10"), 80},
        {QStringLiteral("1.5"), 12},
        {QStringLiteral("px"), std::nullopt},
        {QStringLiteral("%"), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("10em"), std::nullopt},
        {QStringLiteral("inf"), std::nullopt},
        {QStringLiteral("nan%"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalImage::px(c.value, 640, 8), c.pixels)
            << c.value.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(TerminalImages, BlockOfCells) {
    using Cells = TerminalImage::Cells;
    const auto none = std::nullopt;
    auto q = [](const char* s) { return std::optional<QString>(QString::fromLatin1(s)); };
    struct Case {
        std::optional<QString> width, height;
        QSizeF picture;
        int available, rows;
        bool keepAspect;
        Cells cells;
    };
    // Sizes are worked out in pixels and rounded up to whole cells. With "100px" both ways, a 200
    // by 100 picture is scaled by 0.5 to 100 by 50 pixels, which takes 13 columns (12.5) and 4
    // rows (3.125). With "10" and "2" the box is 80 by 32 pixels; keeping the aspect of 160 by 320
    // leaves 16 by 32, so 2 by 2 cells. In the last row the missing width follows the huge height
    // even without keepAspect: the picture's own width would give 20 columns, not 80.
    const Case cases[] = {
        {none, none, {160, 320}, 80, 24, true, {20, 20}},
        {q("10"), q("auto"), {160, 320}, 80, 24, true, {10, 10}},
        {q("50%"), none, {160, 320}, 80, 24, true, {40, 40}},
        {q("10"), q("2"), {160, 320}, 80, 24, true, {2, 2}},
        {q("10"), q("2"), {160, 320}, 80, 24, false, {10, 2}},
        {none, q("50%"), {160, 320}, 80, 24, true, {12, 12}},
        {q("100px"), q("100px"), {200, 100}, 80, 24, true, {13, 4}},
        // Wider than the free columns: scaled to fit, the height in proportion
        // unless the aspect is not kept.
        {none, none, {800, 160}, 50, 24, true, {50, 5}},
        {none, none, {800, 160}, 50, 24, false, {50, 10}},
        {q("200"), none, {160, 320}, 80, 24, true, {80, 80}},
        // Tiny and degenerate sizes still take one cell; no free column counts as one.
        {none, none, {1, 1}, 80, 24, true, {1, 1}},
        {q("0"), q("0"), {160, 320}, 80, 24, true, {1, 1}},
        {q("-5"), none, {160, 320}, 80, 24, true, {1, 1}},
        {none, none, {160, 320}, 0, 0, true, {1, 1}},
        // Not limited by the screen's height; no overflow for absurd sizes.
        {none, q("1e300"), {160, 320}, 80, 24, false, {80, std::numeric_limits<int>::max()}},
    };
    for (const Case& c : cases) {
        const Cells got = TerminalImage::cells(c.width, c.height, c.picture, QSizeF(8, 16), c.available,
                                               c.rows, c.keepAspect);
        EXPECT_EQ(got, c.cells) << c.width.value_or(QStringLiteral("-")).toStdString() << " x "
                                << c.height.value_or(QStringLiteral("-")).toStdString() << " of "
                                << c.picture.width() << "x" << c.picture.height() << " in " << c.available
                                << " → " << got.columns << "x" << got.rows;
    }
}

TEST(TerminalImages, PlacesAPictureAndMovesTheCursorPastIt) {
    // Thirty rows leave room for 20 rows of picture from row 2 on, so nothing scrolls and the
    // screen row equals the image's line.
    TerminalScreen s(80, 30);
    s.feed(QByteArray("\033[3;5H"));
    const QByteArray picture = png(160, 320);
    s.feed(command("name=cGljLnBuZw==;size=24;inline=1", picture));
    ASSERT_EQ(s.images().size(), 1);
    const TerminalImage& image = s.images()[0];
    EXPECT_EQ(image.id, 1);
    EXPECT_EQ(image.data, picture);
    EXPECT_EQ(image.line, 2);
    EXPECT_EQ(image.column, 4);
    EXPECT_EQ(image.columns, 20);
    EXPECT_EQ(image.rows, 20);
    // The cursor ends on the picture's last row, just right of it, and not on the row below.
    EXPECT_EQ(s.cursorY(), 2 + 19);
    EXPECT_EQ(s.cursorX(), 4 + 20);
}

TEST(TerminalImages, ReadsTheSizeOfEachFormat) {
    struct Case {
        const char* name;
        QByteArray data;
        int columns, rows; // 0: no picture
    };
    // Partly used cells count whole: 33 pixels of height need 3 rows and 81 of width need 11
    // columns. The cut PNG keeps its width but loses its height at byte 20; the cut JPEG ends at
    // byte 28, after the height and before the width.
    const Case cases[] = {
        {"png", png(80, 48), 10, 3},
        {"gif", gif(16, 33), 2, 3},
        {"jpeg", jpeg(81, 16), 11, 1},
        {"png of zero width", png(0, 48), 0, 0},
        {"png cut short", png(80, 48).left(20), 0, 0},
        {"gif of zero height", gif(16, 0), 0, 0},
        {"jpeg without a frame", QByteArray("\xff\xd8\xff\xd9", 4), 0, 0},
        {"jpeg cut in a segment", jpeg(81, 16).left(28), 0, 0},
        {"text", QByteArray("hello, world"), 0, 0},
        {"nothing", QByteArray(), 0, 0},
    };
    for (const Case& c : cases) {
        TerminalScreen s(80, 24);
        s.feed(command("inline=1", c.data));
        if (c.columns == 0) {
            EXPECT_TRUE(s.images().isEmpty()) << c.name;
            // A picture that is refused must not leave its base64 on the screen as text either.
            EXPECT_EQ(s.cursorX(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(s.images().size(), 1) << c.name;
        EXPECT_EQ(s.images()[0].columns, c.columns) << c.name;
        EXPECT_EQ(s.images()[0].rows, c.rows) << c.name;
    }
}

TEST(TerminalImages, Parameters) {
    struct Case {
        QByteArray parameters;
        int columns, rows; // 0: no picture
    };
    // The picture is 160 by 320 pixels, so 20 by 20 cells when no size is given. Only the exact
    // value "1" turns inline on, and only "0" gives up the aspect ratio: with "false" the 10 by 2
    // box still shrinks to 2 by 2.
    const Case cases[] = {
        {"inline=1;width=10;height=auto", 10, 10},
        {"Inline=1;Width=5", 5, 5}, // keys ignore case
        {"inline=1;width=10;height=2", 2, 2},
        {"inline=1;width=10;height=2;preserveAspectRatio=0", 10, 2},
        {"inline=1;width=10;height=2;preserveAspectRatio=false", 2, 2},
        {"inline=1;width=4;width=8", 8, 8},      // a later item wins
        {";;inline=1;=5;width=;height", 20, 20}, // empty items, keys and values skipped
        {"inline=0", 0, 0},
        {"inline=01", 0, 0},
        {"inline=1 ", 0, 0},
        {"INLINE=TRUE", 0, 0},
        {"width=4", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        TerminalScreen s(80, 40);
        s.feed(command(c.parameters, png(160, 320)));
        if (c.columns == 0) {
            EXPECT_TRUE(s.images().isEmpty()) << c.parameters.constData();
            continue;
        }
        ASSERT_EQ(s.images().size(), 1) << c.parameters.constData();
        EXPECT_EQ(s.images()[0].columns, c.columns) << c.parameters.constData();
        EXPECT_EQ(s.images()[0].rows, c.rows) << c.parameters.constData();
    }
}

TEST(TerminalImages, MalformedCommandsAddNothing) {
    const QByteArray data = png(16, 16).toBase64();
    const QByteArray commands[] = {
        "\033]1337;File=inline=1\007",                        // no colon
        "\033]1337;File=inline=1:****\007",                   // nothing left to decode
        "\033]1337;File=inline=1:" + data.left(5) + "=x\007", // padding in the middle
        "\033]1337;file=inline=1:" + data + '\007',           // the command word is exact
        "\033]1337;inline=1:" + data + '\007',
    };
    for (const QByteArray& bytes : commands) {
        TerminalScreen s(80, 24);
        s.feed(bytes);
        EXPECT_TRUE(s.images().isEmpty()) << bytes.constData();
    }

    // Characters outside the base64 alphabet (line breaks) are skipped.
    TerminalScreen s(80, 24);
    // The break falls inside the command, so CR and LF must neither end it nor move the cursor.
    // The decoded data has to match the unbroken picture byte for byte.
    QByteArray broken = data;
    broken.insert(8, "\r\n ");
    s.feed("\033]1337;File=inline=1:" + broken + '\007');
    ASSERT_EQ(s.images().size(), 1);
    EXPECT_EQ(s.images()[0].data, png(16, 16));
}

TEST(TerminalImages, ABigPictureTravelsWhole) {
    // Larger than the 4,096 bytes of any other command.
    QByteArray picture = png(8, 16) + QByteArray(100'000, 'z');
    TerminalScreen s(80, 24);
    s.feed(command("inline=1", picture));
    ASSERT_EQ(s.images().size(), 1);
    EXPECT_EQ(s.images()[0].data, picture);
}

TEST(TerminalImages, TallPicturesScrollAndStayAnchored) {
    TerminalScreen s(40, 10);
    s.feed(QByteArray("top\r\n"));
    s.feed(command("inline=1;height=15", png(16, 16)));
    ASSERT_EQ(s.images().size(), 1);
    EXPECT_EQ(s.images()[0].line, 1);
    EXPECT_EQ(s.images()[0].rows, 15);
    EXPECT_EQ(s.scrolledOffTotal(), 6);
    EXPECT_EQ(s.cursorY(), 9);
    EXPECT_EQ(s.scrollback()[0].text(), QStringLiteral("top"));
}

TEST(TerminalImages, AbsurdHeightsDoNotHang) {
    TerminalScreen s(40, 10);
    s.setScrollbackLimit(100);
    s.feed(command("inline=1;height=1e12;preserveAspectRatio=0", png(16, 16)));
    ASSERT_EQ(s.images().size(), 1);
    // The rows are capped at what can be kept at once: the scrollback limit, its slack of 256
    // lines and the 10 rows of the screen. Without a cap, one command would scroll through 1e12
    // lines.
    EXPECT_LE(s.images()[0].rows, 100 + 256 + 10);
    EXPECT_EQ(s.cursorY(), 9);
}

TEST(TerminalImages, OldPicturesAreDropped) {
    TerminalScreen s(80, 24);
    const QByteArray one = command("inline=1;width=1;height=1", png(8, 16));
    QByteArray many;
    for (int i = 0; i < 201; ++i)
        many += one;
    s.feed(many);
    // At most 200 pictures are kept. The 201st pushes out the one with identifier 1, and the
    // others are not renumbered.
    ASSERT_EQ(s.images().size(), 200);
    EXPECT_EQ(s.images().first().id, 2);
    EXPECT_EQ(s.images().last().id, 201);

    // Pictures above the oldest kept line go; identifiers keep counting.
    TerminalScreen t(20, 4);
    t.setScrollbackLimit(0);
    t.feed(command("inline=1;height=2", png(8, 16)));
    t.feed(QByteArray("\r\n").repeated(300)); // past the scrollback's slack of 256 lines
    t.feed(command("inline=1;height=1", png(8, 16)));
    ASSERT_EQ(t.images().size(), 1);
    EXPECT_EQ(t.images()[0].id, 2);
}

TEST(TerminalImages, ClearingTheScrollbackDropsPicturesAboveTheScreen) {
    TerminalScreen s(20, 4);
    s.feed(command("inline=1;height=1", png(8, 16)));
    s.feed(QByteArray("\r\n\r\n\r\n\r\n\r\n"));
    s.feed(command("inline=1;height=1", png(8, 16)));
    ASSERT_EQ(s.images().size(), 2);
    s.feed(QByteArray("\033[3J"));
    EXPECT_EQ(s.images().size(), 2); // erase display 3 leaves the pictures
    s.clearScrollback();
    ASSERT_EQ(s.images().size(), 1);
    EXPECT_EQ(s.images()[0].id, 2);
}
