// Inline pictures (OSC 1337 File=): the command's parameters, the picture's
// pixel size and the block of cells it takes on the screen.

#include "FileCore/Terminal/TerminalScreen.h"

#include <QHash>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrove {

namespace {

// Checked after each new picture is added; the oldest entries go first.
constexpr qsizetype maxImages = 200;

quint32 bigEndian32(const uchar* p) {
    // Each byte is widened to unsigned before the shift; a first byte of 0x80 or more would
    // otherwise reach the sign bit of an int.
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 bigEndian16(const uchar* p) {
    return quint16((p[0] << 8) | p[1]);
}

quint16 littleEndian16(const uchar* p) {
    return quint16(p[0] | (p[1] << 8));
}

// The pixel size from the header of a PNG, GIF or JPEG file (the size of its
// first picture), without decoding it: the engine links no image decoder.
std::optional<QSize> pixelSize(const QByteArray& data) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    // 24 bytes are needed because width and height are the two 4-byte numbers at offsets 16 and
    // 20.
    if (size >= 24 && data.startsWith("\x89PNG\r\n\x1a\n") && data.mid(12, 4) == "IHDR") {
        const quint32 w = bigEndian32(p + 16);
        const quint32 h = bigEndian32(p + 20);
        // QSize holds ints, so larger values can't be represented.
        if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
        return QSize(int(w), int(h));
    }
    if (size >= 10 && (data.startsWith("GIF87a") || data.startsWith("GIF89a"))) {
        const int w = littleEndian16(p + 6);
        const int h = littleEndian16(p + 8);
        if (w == 0 || h == 0) return std::nullopt;
        return QSize(w, h);
    }
    if (size >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        qsizetype i = 2;
        // Walks the JPEG segments until a frame header gives the size. At the top of each round
        // `i` should stand on the 0xFF that starts a marker.
        while (i + 1 < size) {
            if (p[i] != 0xFF) return std::nullopt;
            const uchar marker = p[i + 1];
            if (marker == 0xFF) { // fill byte
                // Moves one byte only, so that the second 0xFF can itself start the marker.
                ++i;
                continue;
            }
            // From here `i` points at the segment's length field, or at the next marker if this
            // one has no length.
            i += 2;
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // no length
                continue;
            if (marker == 0xD9 || marker == 0xDA || i + 2 > size) // end of picture, scan data
                return std::nullopt;
            const int length = bigEndian16(p + i);
            // The length counts its own two bytes, so a smaller value is invalid, and 0 would not
            // move the walk forward.
            if (length < 2) return std::nullopt;
            // Frame headers lie in 0xC0-0xCF, but 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
            // (arithmetic coding) are not among them.
            const bool frame =
                marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                // Seven bytes cover the length (2), the sample precision (1), the height (2) and
                // the width (2). Height comes first.
                if (length < 7 || i + 7 > size) return std::nullopt;
                const int h = bigEndian16(p + i + 3);
                const int w = bigEndian16(p + i + 5);
                if (w == 0 || h == 0) return std::nullopt;
                return QSize(w, h);
            }
            // With the length field at 4 and a length of 16, the next marker is expected at 20. A
            // length past the end stops the loop, and no size is returned.
            i += length;
        }
    }
    return std::nullopt;
}

// A count of cells from a length in pixels: rounded up, kept within
// [low, high] (a length that is not a number counts as the low end).
int cellCount(double pixels, double cell, int low, int high) {
    // 100 pixels in cells of 8 are 12.5, so 13 cells.
    const double count = std::ceil(pixels / cell);
    // Written as a negation so that NaN, which fails every ordered comparison, also ends here.
    if (!(count >= low)) return low;
    // Must precede the cast: converting a double outside int's range is undefined.
    if (count >= high) return high;
    return int(count);
}

// Base64 with every character outside the alphabet skipped.
std::optional<QByteArray> base64Decoded(QStringView text) {
    QByteArray kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
            u == '/' || u == '=')
            kept.append(char(u));
    }
    // Line breaks and the like are already gone, so what still fails, such as misplaced padding,
    // rejects the whole picture.
    auto result = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::move(result.decoded);
}

} // namespace

// Turns a width or height into pixels: "200px" is taken as it is, "50%" of a total of 800 gives
// 400, and a bare "10" with cells of 8 gives 80. No value means the caller derives the length from
// the picture. Zero and negative numbers pass through; cellCount later raises them to one cell.
std::optional<double> TerminalImage::px(const std::optional<QString>& value, double total, double cell) {
    if (!value || value->isEmpty() || *value == QLatin1String("auto")) return std::nullopt;
    auto number = [](QStringView text) -> std::optional<double> {
        bool ok = false;
        const double n = text.toDouble(&ok);
        if (!ok || !std::isfinite(n)) return std::nullopt;
        return n;
    };
    const QString& v = *value;
    if (v.endsWith(QLatin1String("px"))) {
        if (auto n = number(QStringView(v).chopped(2))) return *n;
    }
    if (v.endsWith(QLatin1Char('%'))) {
        if (auto n = number(QStringView(v).chopped(1))) return total * *n / 100;
    }
    if (auto n = number(v)) return *n * cell;
    return std::nullopt;
}

TerminalImage::Cells TerminalImage::cells(const std::optional<QString>& width,
                                          const std::optional<QString>& height, QSizeF pictureSize,
                                          QSizeF cellSize, int availableColumns, int rows, bool keepAspect) {
    const int columnsFree = std::max(availableColumns, 1);
    const double cw = cellSize.width();
    const double ch = cellSize.height();
    const double availableWidth = columnsFree * cw;
    const double availableHeight = std::max(rows, 1) * ch;
    // Percentages refer to the width right of the cursor and to the full height of the screen.
    const std::optional<double> w = px(width, availableWidth, cw);
    const std::optional<double> h = px(height, availableHeight, ch);
    const double aspect = pictureSize.width() / pictureSize.height();

    double targetWidth = pictureSize.width();
    double targetHeight = pictureSize.height();
    if (w && h) {
        targetWidth = *w;
        targetHeight = *h;
        if (keepAspect) {
            // Shrinks one side so that the picture fits inside the requested box. For a 200 by 100
            // picture (aspect 2) in a 400 by 100 box, the ratio 4 exceeds 2 and the width becomes
            // 200.
            if (*w / *h > aspect)
                targetWidth = *h * aspect;
            else
                targetHeight = *w / aspect;
        }
    } else if (w) {
        targetWidth = *w;
        targetHeight = *w / aspect;
    } else if (h) {
        targetWidth = *h * aspect;
        targetHeight = *h;
    }
    if (targetWidth > availableWidth) {
        // The height is scaled while targetWidth still holds the old width: 1600 by 800 with 800
        // available becomes 800 by 400. Height alone is never limited here, as a tall picture may
        // scroll.
        if (keepAspect) targetHeight *= availableWidth / targetWidth;
        targetWidth = availableWidth;
    }
    Cells result;
    result.columns = cellCount(targetWidth, cw, 1, columnsFree);
    result.rows = cellCount(targetHeight, ch, 1, std::numeric_limits<int>::max());
    return result;
}

// Checks everything before it touches the screen, so a command that is refused leaves cursor and
// pictures as they were.
void TerminalScreen::placeImage(const QString& argument) {
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    if (colon < 0) return;

    QHash<QString, QString> parameters;
    const QStringView list = QStringView(argument).left(colon);
    for (QStringView item : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Skips items without a name or without a value, such as "=5" or "width=".
        if (equals <= 0 || equals + 1 >= item.size()) continue;
        // Names are lowercased, so lookups must use lowercase keys; a repeated name keeps its last
        // value.
        parameters.insert(item.left(equals).toString().toLower(), item.mid(equals + 1).toString());
    }
    if (parameters.value(QStringLiteral("inline")) != QLatin1String("1"))
        return; // pictures are never saved as files

    const auto data = base64Decoded(QStringView(argument).mid(colon + 1));
    if (!data) return;
    const std::optional<QSize> pixels = pixelSize(*data);
    if (!pixels) return;

    auto parameter = [&](const QString& key) -> std::optional<QString> {
        const auto found = parameters.constFind(key);
        return found == parameters.cend() ? std::nullopt : std::optional<QString>(*found);
    };
    const TerminalImage::Cells block =
        TerminalImage::cells(parameter(QStringLiteral("width")), parameter(QStringLiteral("height")),
                             QSizeF(*pixels), m_cellPixelSize, m_columns - m_cursorX, m_rows,
                             parameters.value(QStringLiteral("preserveaspectratio")) != QLatin1String("0"));
    // A block taller than the terminal can keep would only scroll blank lines
    // for a long time on the main thread; it is cut to that height.
    const int blockRows =
        int(std::min<qint64>(block.rows, qint64(std::max(m_scrollbackLimit, 0)) + 256 + m_rows));

    TerminalImage image;
    image.id = ++m_nextImageID;
    image.data = *data;
    // An absolute line number, taken before the line feeds below, so it stays right when they
    // scroll the screen.
    image.line = m_scrolledOffTotal + m_cursorY;
    image.column = m_cursorX;
    image.columns = block.columns;
    image.rows = blockRows;
    m_images.append(image);

    // One step fewer than the block has rows leaves the cursor on its last row: three rows take
    // two steps.
    for (int i = 0; i < blockRows - 1; ++i)
        index();
    // The cursor goes just right of the block, or to the last column when the block reaches the
    // edge.
    m_cursorX = std::min(m_cursorX + block.columns, m_columns - 1);
    m_pendingWrap = false;

    // Read after the line feeds, which may have pushed older pictures out of what is kept.
    const qint64 first = firstAbsoluteLine();
    m_images.removeIf([first](const TerminalImage& im) { return im.line + im.rows < first; });
    if (m_images.size() > maxImages) m_images.remove(0, m_images.size() - maxImages);
}

} // namespace kestrove
