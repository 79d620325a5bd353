#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

// Text recognition (Tesseract) and the picture library that comes with it
// (Leptonica), in the `recognition` module, loaded on first use. Everything
// here runs on the caller's thread and may take long: callers are workers.
namespace TextRecognition {

// A recognised word and its box in pixels of the picture it was read from.
struct Word {
    QString text;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Pixels handed to and from the module: 8-bit grey (1 byte a pixel) or
// RGBA (4 bytes a pixel, red first, not premultiplied).
struct Pixels {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    qsizetype bytesPerLine = 0;
    QByteArray data;
};

// The module's interface. Its functions are safe from any thread; they
// recognise one picture at a time for the whole program (recognition is
// heavy in memory and time, and a second one at once gains nothing).
class Engine {
public:
    virtual ~Engine() = default;
    // Whether the recogniser starts with these languages' data (Tesseract's
    // names joined by '+', e.g. "eng+deu").
    virtual bool canStart(const QByteArray& languages) = 0;
    // The recognised text of an encoded picture (PNG, JPEG, TIFF, WebP, GIF,
    // BMP) in these languages (English when their data can't be loaded), as
    // the recogniser writes it; empty when there is none or the picture
    // can't be read. The picture is read at most
    // `maxPixelSize` on its longer side; one of more than `maxPixels` pixels
    // is not read.
    virtual QString pictureText(const QByteArray& encoded, const QByteArray& languages, int maxPixelSize,
                                qint64 maxPixels) = 0;
    // The words of a grey picture, or nothing when the recogniser can't start.
    virtual std::optional<QList<Word>> words(const Pixels& grey, const QByteArray& languages,
                                             int resolution) = 0;
    // The size of an encoded picture and whether it has transparency,
    // from its header; false when the header can't be read.
    virtual bool readHeader(const QByteArray& encoded, int* width, int* height, bool* alpha) = 0;
    // A TIFF file's first picture as RGBA, and whether it has transparency.
    virtual std::optional<Pixels> readTiff(const QByteArray& encoded, bool* alpha) = 0;
    // RGBA pixels as a TIFF file (deflate-compressed).
    virtual std::optional<QByteArray> writeTiff(const Pixels& rgba, bool alpha) = 0;
};

// The interface, or nullptr when the module or its libraries are missing.
Engine* engine();

// The recogniser's languages whose data is installed, as Tesseract names
// them joined by '+', English first; "eng" when none is found. The data is
// looked for where the recogniser looks: $TESSDATA_PREFIX (the folder or its
// "tessdata" folder), else the system's tessdata folders. Orientation and
// equation data are not languages and are left out.
QByteArray installedLanguages();
// The same for a given list of data folders, for tests.
QByteArray languagesIn(const QStringList& folders);

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_text_recognition_1";

} // namespace TextRecognition

} // namespace kestrove
