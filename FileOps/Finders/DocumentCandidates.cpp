/*
 * Collects the documents the finders read, by walking down from each root with an explicit stack
 * instead of recursion. Files are judged by their listing entry alone: kind, extension, flags and
 * size. Roots are taken in turn and share one result list, so a first root with many documents can
 * use up the limit before the later ones are reached.
 */
#include "FileOps/Finders/DocumentCandidates.h"

#include "FileCore/DirectoryLister.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserFolders.h"

#include <QStandardPaths>
#include <utility>

namespace kestrove::DocumentText {

QList<QUrl> homeFolders() {
    QList<QUrl> folders;
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DesktopLocation}) {
        const QString path = UserFolders::writableLocation(location);
        if (!path.isEmpty()) folders.append(FileUrl::fromPath(FileName::encode(path), true));
    }
    return folders;
}

const QSet<QString>& toolFolders() {
    static const QSet<QString> names = {
        QStringLiteral("node_modules"), QStringLiteral("DerivedData"), QStringLiteral(".build"),
        QStringLiteral("target"),       QStringLiteral("dist"),        QStringLiteral(".next"),
        QStringLiteral("Pods"),         QStringLiteral("__pycache__"), QStringLiteral(".gradle"),
        QStringLiteral("venv"),         QStringLiteral(".venv"),
    };
    return names;
}

const QSet<QString>& readable() {
    static const QSet<QString> extensions = {
        QStringLiteral("pdf"),  QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
        QStringLiteral("heic"), QStringLiteral("tiff"), QStringLiteral("tif"),  QStringLiteral("webp"),
        QStringLiteral("txt"),  QStringLiteral("rtf"),  QStringLiteral("docx"), QStringLiteral("doc"),
        QStringLiteral("md"),   QStringLiteral("html"), QStringLiteral("eml"),  QStringLiteral("pages"),
    };
    return extensions;
}

QList<FileItem> candidates(const QList<QUrl>& roots, qsizetype limit, int64_t maxBytes) {
    QList<FileItem> result;
    for (const QUrl& root : roots) {
        // Each entry pairs a folder with its level, the root being level 0. The root itself is
        // listed whatever its name; the hidden and tool folder checks apply to what is found below
        // it.
        QList<std::pair<QUrl, int>> stack{{root, 0}};
        while (!stack.isEmpty()) {
            const auto [folder, depth] = stack.takeLast();
            // Ends the whole walk, not just this root. With a limit of 3000 and 2999 files found,
            // the next folder is still listed in full, so 50 documents in it give 3049.
            if (result.size() >= limit) return result;
            QList<FileItem> items;
            try {
                items = DirectoryLister::list(folder);
            } catch (...) {
                continue; // a folder that can't be listed counts as empty
            }
            for (FileItem& item : items) {
                if (item.isHidden()) continue;
                switch (item.kind) {
                case FileItem::Kind::folder:
                    // A folder on level 5 still adds its subfolders as level 6; those are listed,
                    // but nothing below them is. The name is compared with its case, so "Target"
                    // is entered while "target" is not.
                    if (depth < deepestLevel && !toolFolders().contains(item.name))
                        stack.append({item.url(), depth + 1});
                    break;
                case FileItem::Kind::file:
                    // A file of exactly `maxBytes` is left out. The extension is lowered first
                    // because readable() holds lower-case ones only.
                    if (readable().contains(item.pathExtension().toLower()) &&
                        !(item.flags & FileItem::datalessFlag) && item.size < maxBytes)
                        result.append(std::move(item));
                    break;
                default:
                    break; // packages, links and others are neither returned nor entered
                }
            }
        }
    }
    return result;
}

} // namespace kestrove::DocumentText
