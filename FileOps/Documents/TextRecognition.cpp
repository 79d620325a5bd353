/*
 * Connects the program to the optional text recogniser and works out which language data it can
 * use. Data folders are tried in order of preference, and the file names in the first useful one
 * become a single string joined by "+", the form the engine's calls take. The folder listing is
 * not cached, so each call reads the disk again.
 */
#include "FileOps/Documents/TextRecognition.h"

#include "FileOps/OptionalModule.h"

#include <QDir>
#include <QRegularExpression>

namespace kestrove::TextRecognition {

Engine* engine() {
    return static_cast<Engine*>(OptionalModule::entry(QStringLiteral("recognition"), entryName));
}

QByteArray languagesIn(const QStringList& folders) {
    for (const QString& folder : folders) {
        const QStringList files =
            QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files, QDir::Name);
        QStringList names;
        for (const QString& file : files) {
            // sizeof counts the closing zero, hence the minus one: 12 characters go, and
            // "deu.traineddata" becomes "deu".
            const QString name = file.chopped(int(sizeof(".traineddata") - 1));
            // Only names the recogniser takes as a language: letters, digits and '_'.
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
            if (name == u"osd" || name == u"equ" || !plain.match(name).hasMatch()) continue;
            names.append(name);
        }
        // Folders are not merged: the first one with a usable name decides the result.
        if (names.isEmpty()) continue;
        // The files deu, eng and fra give "eng+deu+fra".
        if (names.removeAll(QStringLiteral("eng")) > 0) names.prepend(QStringLiteral("eng"));
        return names.join(u'+').toUtf8();
    }
    return QByteArrayLiteral("eng");
}

QByteArray installedLanguages() {
    QStringList folders;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty()) {
        folders << prefix << QDir(prefix).filePath(QStringLiteral("tessdata"));
    } else {
        folders << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata")
                << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata")
                << QStringLiteral("/usr/share/tessdata") << QStringLiteral("/usr/local/share/tessdata");
    }
    return languagesIn(folders);
}

} // namespace kestrove::TextRecognition
