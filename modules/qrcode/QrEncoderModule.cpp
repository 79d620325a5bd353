// The `qrcode` module: libqrencode behind app/Share/QrEncoder.h.

#include "Share/QrEncoder.h"

#include <qrencode.h>

namespace kestrove::QrEncoder {

namespace {

// Turns bytes into a square QR matrix through libqrencode, one byte per module, row after row,
// with 1 for dark, and hands out one shared encoder through a C entry point; an empty result with
// width 0 means that encoding failed.
class LibqrencodeEncoder final : public Encoder {
public:
    QByteArray modules(const QByteArray& data, int* width) override {
        *width = 0;
        QRcode* code = QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                                         0, QR_ECLEVEL_M);
        if (!code) return {};
        QByteArray out(qsizetype(code->width) * code->width, '\0');
        // libqrencode keeps other flags in the higher bits, so only bit 0 is taken.
        for (qsizetype i = 0; i < out.size(); ++i) out[i] = char(code->data[i] & 1);
        *width = code->width;
        QRcode_free(code);
        return out;
    }
};

} // namespace

} // namespace kestrove::QrEncoder

extern "C" __attribute__((visibility("default"))) void* kestrove_qr_encoder_1() {
    static kestrove::QrEncoder::LibqrencodeEncoder encoder;
    return static_cast<kestrove::QrEncoder::Encoder*>(&encoder);
}
