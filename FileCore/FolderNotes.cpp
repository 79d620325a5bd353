/*
 * Gives every folder a note file whose name is a hash of the folder's path, so reading, writing
 * and removing find the same file without an index. The object keeps only the directory and no
 * text, so each read goes to disk.
 */
#include "FileCore/FolderNotes.h"

#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <cerrno>
#include <unistd.h>

namespace kestrove {

FolderNotes::FolderNotes(std::optional<QUrl> directory)
    : m_directory(directory
                      ? *directory
                      : FileUrl::fromPath(FileUrl::joinPath(SupportPaths::supportFolder(), "Notes"), true)) {}

const FolderNotes& FolderNotes::shared() {
    static const FolderNotes notes;
    return notes;
}

QByteArray FolderNotes::fileName(const QUrl& folder) {
    // Standardised before hashing, so that spellings which standardise alike share one note. A
    // folder with a new path gets another file name and starts without its old note.
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(folder));
    const QByteArray digest = QCryptographicHash::hash(path, QCryptographicHash::Sha256).left(16);
    return digest.toHex() + ".txt";
}

QUrl FolderNotes::fileFor(const QUrl& folder) const {
    return FileUrl::appendingBytes(m_directory, fileName(folder));
}

QString FolderNotes::textFor(const QUrl& folder) const {
    const auto data = AtomicFile::read(FileUrl::path(fileFor(folder)));
    if (!data) return {};
    // Stateless makes a sequence cut off at the end an error instead of input still to be
    // continued; ConvertInitialBom keeps a leading byte order mark in the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*data);
    if (decoder.hasError()) return {};
    return text;
}

void FolderNotes::save(const QString& text, const QUrl& folder) const {
    (void)write(text, folder);
}

bool FolderNotes::write(const QString& text, const QUrl& folder) const {
    const QByteArray path = FileUrl::path(fileFor(folder));
    if (text.isEmpty()) return ::unlink(path.constData()) == 0 || errno == ENOENT;
    SupportPaths::makeFolders(FileUrl::path(m_directory));
    return AtomicFile::write(path, text.toUtf8());
}

} // namespace kestrove
