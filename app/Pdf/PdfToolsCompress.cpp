/*
 * Compresses a PDF by running it through Ghostscript as a child process, and holds the names,
 * texts and picture resolutions of the compression levels. An open document goes in, a private
 * temporary copy comes out of Ghostscript, and that copy is loaded again and written by the
 * engine's checked writer into the wanted folder. Failures inside this path come back as an
 * invalid handle, which one entry point turns into `false` and the other into an error. Private
 * temporary files are removed on every way out.
 */
#include "Pdf/PdfTools.h"

#include "Pdf/PdfToolsInternal.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/SupportPaths.h"

#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove::PdfTools {

QString toString(Compression level) {
    switch (level) {
    case Compression::smallest:
        return QStringLiteral("smallest");
    case Compression::balanced:
        return QStringLiteral("balanced");
    case Compression::sharp:
        return QStringLiteral("sharp");
    }
    return {};
}

// Built once and kept for the whole run, so the reference stays valid; ordered from the strongest
// reduction to the mildest.
const QList<Compression>& allCompressions() {
    static const QList<Compression> all{Compression::smallest, Compression::balanced, Compression::sharp};
    return all;
}

QString title(Compression level) {
    switch (level) {
    case Compression::smallest:
        return QStringLiteral("Smallest");
    case Compression::balanced:
        return QStringLiteral("Balanced");
    case Compression::sharp:
        return QStringLiteral("Sharp");
    }
    return {};
}

QString detail(Compression level) {
    switch (level) {
    case Compression::smallest:
        return QStringLiteral("For email and reading on screen. Pictures get visibly softer.");
    case Compression::balanced:
        return QStringLiteral("Good on screen and for everyday printing.");
    case Compression::sharp:
        return QStringLiteral("Pictures stay close to the original.");
    }
    return {};
}

// A value outside the enum gets the resolution of `balanced`.
int resolution(Compression level) {
    switch (level) {
    case Compression::smallest:
        return 110;
    case Compression::balanced:
        return 150;
    case Compression::sharp:
        return 220;
    }
    return 150;
}

// `isSmaller` also guarantees that `before` is above zero, so the division is sound. From 1000 to
// 875 bytes is 12.5, which rounds to 13; a saving of 1 byte in 1000 rounds to 0 although the copy
// is smaller.
int Sizes::savedPercent() const {
    if (!isSmaller()) return 0;
    return int(std::round(double(before - after) / double(before) * 100.0));
}

namespace {

// A new private temporary file name "kestrove-<UUID><suffix>".
QByteArray temporaryPath(const char* suffix) {
    QByteArray folder = SupportPaths::privateTempFolder();
    // An empty result means there is no private folder; callers have to check for it before using
    // the path.
    if (folder.isEmpty()) return {};
    return FileUrl::joinPath(
        folder, "kestrove-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + suffix);
}

// Removes the files it holds when it goes.
struct TemporaryFiles {
    QList<QByteArray> paths;
    ~TemporaryFiles() {
        // Results are ignored, so a path may be listed before its file exists.
        for (const QByteArray& path : paths)
            FileCalls::unlinkAt(AT_FDCWD, path.constData());
    }
};

// Ghostscript reads "%" in an output name as a page-number pattern.
QByteArray outputFileArgument(const QByteArray& path) {
    // Doubling makes the sign literal: "a%d.pdf" is passed as "a%%d.pdf". Only the output argument
    // needs this, the input path is passed as it is.
    QByteArray escaped = path;
    escaped.replace("%", "%%");
    return "-sOutputFile=" + escaped;
}

} // namespace

Written Internal::reduceInto(const Document& document, const std::optional<Compression>& level,
                             const QUrl& folder) {
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty()) return {};
    // Declared ahead of the first file so that every return below removes what was made until
    // then.
    TemporaryFiles temporaries;
    QByteArray input = FileUrl::path(document.url);
    if (document.password) {
        // A decrypted copy only this user can read, removed after use.
        const QByteArray plain = temporaryPath(".pdf");
        if (plain.isEmpty()) return {};
        // Mode 0600 applies from creation on, before any decrypted byte is written.
        NewFile out = NewFile::create(plain, 0600);
        if (!out.isOpen()) return {};
        // Listed only once this call has created the file, so a failed creation never leads to
        // removing something else at that path.
        temporaries.paths.append(plain);
        FILE* file = out.openStream();
        if (!file) return {};
        const bool ok = document.pdf->writeStream(file, plain, std::nullopt);
        // `fclose` stands first so that the stream is closed even when writing failed; it also
        // flushes the last buffered bytes, so its failure means an incomplete copy.
        if (std::fclose(file) != 0 || !ok || !out.finish(false)) return {};
        input = plain;
    }
    const QByteArray output = temporaryPath(".pdf");
    if (output.isEmpty()) return {};
    // Listed before Ghostscript runs, so that a partial output of a failed run is removed too.
    temporaries.paths.append(output);

    QByteArray preset = "/screen";
    // Without a level, pictures go down to 72 dpi, below the 110 of `smallest`.
    int dpi = 72;
    if (level) {
        preset = *level == Compression::smallest   ? "/screen"
                 : *level == Compression::balanced ? "/ebook"
                                                   : "/printer";
        dpi = resolution(*level);
    }
    const QByteArray res = QByteArray::number(dpi);
    // The explicit resolutions override those of the preset. A threshold of 1.0 scales down every
    // colour or grey picture above the target: at 150 dpi a 200 dpi picture is reduced, while a
    // threshold of 1.5 would spare it up to 225.
    const QList<QByteArray> arguments{"-q",
                                      "-dNOPAUSE",
                                      "-dBATCH",
                                      "-dSAFER",
                                      "-sDEVICE=pdfwrite",
                                      "-dCompatibilityLevel=1.5",
                                      "-dPDFSETTINGS=" + preset,
                                      "-dDownsampleColorImages=true",
                                      "-dDownsampleGrayImages=true",
                                      "-dColorImageResolution=" + res,
                                      "-dGrayImageResolution=" + res,
                                      "-dColorImageDownsampleThreshold=1.0",
                                      "-dGrayImageDownsampleThreshold=1.0",
                                      outputFileArgument(output),
                                      "-f",
                                      input};
    ChildProcess process;
    // The child gets just these two variables, not the program's own environment.
    if (!process.start(QFile::encodeName(gs), arguments, {"PATH=/usr/bin:/bin", "LC_ALL=C"})) return {};
    const ChildProcess::Result result = process.communicate({});
    if (result.exitStatus != 0) return {};
    try {
        // No password is needed here, since Ghostscript was given an unprotected input. The write
        // below puts the document's password back and compares with the original page count, so an
        // output that lost pages is refused.
        std::shared_ptr<PdfEditing::Document> reduced = load(FileUrl::fromPath(output), std::nullopt);
        return writeChecked(*reduced, folder, document.password, document.pageCount, nameOf(document.url));
    } catch (const std::exception&) {
        return {};
    }
}

bool Internal::reduce(const Document& document, const std::optional<Compression>& level, const QUrl& target) {
    Written written = reduceInto(document, level, FileUrl::parent(target));
    if (!written.isValid()) return false;
    try {
        // Asks for exactly this name: if it is taken, publishing throws, the result is `false`,
        // and the temporary file goes with `written`.
        written.publish(target);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

Compressed compressBeside(const QUrl& source, Compression level) {
    const Document document = open(source);
    Compressed made{Internal::reduceInto(document, level, FileUrl::parent(source)), {}};
    if (!made.file.isValid()) throw PdfError::failed(Internal::nameOf(source));
    // Measured on the finished copy. A size that can't be read counts as 0, and `isSmaller` is
    // then false.
    made.sizes = Sizes{size(source), size(made.file.url())};
    return made;
}

} // namespace kestrove::PdfTools
