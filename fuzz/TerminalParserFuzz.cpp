// The terminal: a program's output of any bytes, fed in pieces, with a
// resize between them; the screen's replies are taken and dropped.
#include "FileCore/Terminal/TerminalScreen.h"

#include <span>

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the piece length and a later size.
    const size_t piece = 1 + data[0] % 64;
    const int columns = 1 + data[1] % 200;
    data += 2;
    size -= 2;
    TerminalScreen screen(80, 24);
    QByteArray replies;
    screen.respond = [&replies](const QByteArray& reply) {
        if (replies.size() < (1 << 20)) replies += reply;
    };
    for (size_t at = 0; at < size; at += piece) {
        screen.feed(std::span<const uint8_t>(data + at, std::min(piece, size - at)));
        if (at == piece * 4) screen.resize(columns, 1 + columns % 50);
    }
    (void)screen.fullText();
    return 0;
}
