#include "Pdf/PdfTools.h"

#include <cmath>

namespace kestrove::PdfTools {

QString toString(Compression level) {
    switch (level) {
    case Compression::smallest: return QStringLiteral("smallest");
    case Compression::balanced: return QStringLiteral("balanced");
    case Compression::sharp: return QStringLiteral("sharp");
    }
    return {};
}

std::optional<Compression> compressionFromString(const QString& raw) {
    for (Compression level : allCompressions())
        if (toString(level) == raw) return level;
    return std::nullopt;
}

const QList<Compression>& allCompressions() {
    static const QList<Compression> all{Compression::smallest, Compression::balanced, Compression::sharp};
    return all;
}

QString title(Compression level) {
    switch (level) {
    case Compression::smallest: return QStringLiteral("Smallest");
    case Compression::balanced: return QStringLiteral("Balanced");
    case Compression::sharp: return QStringLiteral("Sharp");
    }
    return {};
}

QString detail(Compression level) {
    switch (level) {
    case Compression::smallest: return QStringLiteral("For email and reading on screen. Pictures get visibly softer.");
    case Compression::balanced: return QStringLiteral("Good on screen and for everyday printing.");
    case Compression::sharp: return QStringLiteral("Pictures stay close to the original.");
    }
    return {};
}

double quality(Compression level) {
    switch (level) {
    case Compression::smallest: return 0.25;
    case Compression::balanced: return 0.5;
    case Compression::sharp: return 0.75;
    }
    return 0.5;
}

int maxImagePixels(Compression level) {
    switch (level) {
    case Compression::smallest: return 1200;
    case Compression::balanced: return 2000;
    case Compression::sharp: return 3200;
    }
    return 2000;
}

int resolution(Compression level) {
    switch (level) {
    case Compression::smallest: return 110;
    case Compression::balanced: return 150;
    case Compression::sharp: return 220;
    }
    return 150;
}

int Sizes::savedPercent() const {
    if (!isSmaller()) return 0;
    return int(std::round(double(before - after) / double(before) * 100.0));
}

Sizes compress(const QUrl&, Compression, const QUrl&) {
    throw PdfError::nothingToDo();
}

} // namespace kestrove::PdfTools
