#pragma once

#include <QByteArray>

namespace kestrove {

// QR codes (libqrencode), in the `qrcode` module, loaded the first time a
// code is drawn. Safe from any thread.
namespace QrEncoder {

class Encoder {
public:
    virtual ~Encoder() = default;
    // The code of `data` at error correction M: `width` × `width` modules,
    // one byte each, row by row, non-zero where the module is dark. Empty
    // when no code can be made (too long).
    virtual QByteArray modules(const QByteArray& data, int* width) = 0;
};

// The encoder, or nullptr when the module or libqrencode is missing.
Encoder* encoder();

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_qr_encoder_1";

} // namespace QrEncoder

} // namespace kestrove
