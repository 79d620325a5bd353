#pragma once

#include "FileCore/Library/LibraryFile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>

namespace kestrove {

// Walks the catalogued folders into `LibraryFile`s. Synchronous, keeps no
// state between calls; callers run it on a worker and may stop it through
// `isCancelled`. Paths are lossless text (FileName::decode of the bytes).
struct LibraryScanner {
    QStringList everythingIn; // folders whose own files of every kind are kept
    QString downloads;        // the Downloads folder
    qsizetype limit = 200000; // the most files one scan returns

    struct Result {
        QList<LibraryFile> files;
        QStringList unreadable; // roots, as given, that exist but could not be listed
        bool truncated = false; // stopped because `files` reached `limit`
    };

    // Folder names whose contents are never walked (case-sensitive).
    static const QSet<QString>& skippedFolders();

    LibraryScanner(QString downloads, QStringList everythingIn, qsizetype limit)
        : everythingIn(std::move(everythingIn)), downloads(std::move(downloads)), limit(limit) {}

    // Walks the roots in order. `isCancelled` is asked before each entry;
    // `progress` gets the number of files listed so far (every 500, and the
    // final number). Both run on the calling thread.
    Result scan(const QStringList& roots, const std::function<bool()>& isCancelled = {},
                const std::function<void(qsizetype)>& progress = {}) const;
};

} // namespace kestrove
