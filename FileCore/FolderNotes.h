#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// Free-text notes about folders, kept outside the folders themselves: one
// UTF-8 file per folder in a notes folder of the support folder, named after
// the first 16 bytes of the SHA-256 of the folder's standardised path.
// Nothing here reports a failure.
class FolderNotes {
public:
    // With no folder, the notes folder is "Notes" in the support folder.
    // Nothing is created on disk.
    explicit FolderNotes(std::optional<QUrl> directory = std::nullopt);

    // The application's notes (created on first use, kept until quit).
    static const FolderNotes& shared();

    const QUrl& directory() const { return m_directory; }

    // The note file of a folder (no file access).
    QUrl fileFor(const QUrl& folder) const;
    // The note's text; empty when there is none or it is not valid UTF-8.
    QString textFor(const QUrl& folder) const;
    // Stores a non-empty text atomically, removes the note for an empty one.
    void save(const QString& text, const QUrl& folder) const;
    // The same, telling whether the note is now as asked (a missing note
    // removed counts as done).
    bool write(const QString& text, const QUrl& folder) const;

    // "<32 lower-case hex digits>.txt" for a folder's standardised path.
    static QByteArray fileName(const QUrl& folder);

    bool operator==(const FolderNotes&) const = default;

private:
    QUrl m_directory;
};

} // namespace kestrove
