/*
 * Turns the text a file dialog answered with back into the bytes on disk, component by component
 * from the left. Each one that needs it is looked up in the path resolved so far, so an early
 * component must be right for the later ones to be found.
 */
#include "platform/DialogPath.h"

#include "platform/DirectoryReader.h"
#include "platform/FileName.h"

#include <QFile>
#include <QList>
#include <QSet>

namespace kestrove::DialogPath {

// U+FFFD and the escapes U+F780..U+F7FF, as UTF-8.
bool needsResolving(QByteArrayView bytes) {
    // Looks at three bytes at a time; a shorter rest can't hold one of these characters.
    for (qsizetype i = 0; i + 2 < bytes.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        if (b0 != 0xEF) continue;
        if (b1 == 0xBF && b2 == 0xBD) return true;                 // U+FFFD
        if ((b1 == 0x9E || b1 == 0x9F) && b2 >= 0x80) return true; // U+F780..U+F7FF
    }
    return false;
}

std::optional<QByteArray> resolve(const QByteArray& given) {
    if (!needsResolving(given)) return given;
    const QList<QByteArray> parts = given.split('/');
    QByteArray path;
    bool listable = true; // false once a folder on the way can't be listed
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts.at(i);
        if (i > 0) path.append('/');
        if (!needsResolving(part)) {
            path.append(part);
            continue;
        }
        const QString shown = QString::fromUtf8(part);
        const QByteArray unescaped = FileName::encode(shown);
        QSet<QByteArray> names;
        if (listable) {
            DirectoryReader reader(path.isEmpty() ? QByteArray("/") : path);
            DirectoryReader::Entry entry;
            while (reader.isOpen() && reader.next(entry))
                names.insert(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
            // Once a folder fails, the ones below it aren't tried: for later components names
            // stays empty, and those that need resolving take their unescaped form.
            listable = reader.isOpen() && !reader.error();
        }
        if (names.contains(part)) {
            path.append(part);
            continue;
        }
        if (names.contains(unescaped)) {
            path.append(unescaped);
            continue;
        }
        // The names the dialog would have shown as this text.
        const QByteArray* match = nullptr;
        for (const QByteArray& name : std::as_const(names)) {
            if (QFile::decodeName(name) != shown) continue;
            // Two names that end in different invalid bytes, say FF and FE after the same letter,
            // both show as that letter and one U+FFFD, so neither can be chosen.
            if (match) return std::nullopt;
            match = &name;
        }
        path.append(match ? *match : unescaped);
    }
    return path;
}

} // namespace kestrove::DialogPath
