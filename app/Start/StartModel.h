#pragma once

#include "FileCore/FileItem.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// What the start page shows of the machine: the mounted disks with their
// capacity and free space, the recent folders that still exist, the newest
// loose files of Downloads, Desktop and Documents with their thumbnails, the
// number of loose files in Downloads and the saved workspaces. The pane
// makes one per start page it shows and calls `load()`; `changed` tells the
// page to redraw. Everything that touches the disk runs on a worker; its
// result is applied on the main thread only while that load is still the
// model's latest. Main thread only.
class StartModel : public QObject {
    Q_OBJECT
public:
    struct Disk {
        QString id; // the path of the volume's root
        QUrl url;
        QString name;
        int64_t total = 1; // bytes, at least 1
        int64_t free = 0;  // bytes; 0 when unreadable
        bool operator==(const Disk&) const = default;
    };
    struct Recent {
        QString id; // the file's path; also its key in `thumbnails()`
        FileItem item;
        bool operator==(const Recent&) const = default;
    };
    struct Workspace {
        QString name;
        QString summary;
        bool operator==(const Workspace&) const = default;
    };

    // A file some program opened, and when.
    struct Opened {
        FileItem item;
        Date used;
    };

    // Where the model reads the machine. The system's by default; tests give
    // their own. Those marked "worker" are called off the main thread.
    struct Sources {
        std::function<QList<Workspace>()> workspaces;
        std::function<QList<QUrl>()> recentFolders;
        // The Downloads, Desktop and Documents folders the system names, in
        // that order; the first one's loose files are the loose downloads.
        std::function<QList<QUrl>()> roots;
        std::function<bool()> demoDisks;
        // The stored free space of a disk; none when there is no reading yet.
        std::function<std::optional<int64_t>(const QUrl&)> lastFree;
        std::function<QList<Disk>()> disks;               // worker
        std::function<bool(const QUrl&)> exists;          // worker
        std::function<QList<FileItem>(const QUrl&)> list; // worker; may throw
        // The files the desktop's shared list of recently used files names,
        // most recently used first, with that time.
        std::function<QList<Opened>()> opened; // worker
        // Asks for an item's thumbnail; `done` runs on the main thread, not
        // after `context` is gone, and not at all when there is none.
        std::function<void(const FileItem&, QObject* context, std::function<void(const QImage&)> done)>
            thumbnail;
    };
    static Sources systemSources();

    static constexpr qsizetype folderLimit = 8;
    static constexpr qsizetype fileLimit = 12;
    static constexpr double thumbnailSize = 220;

    explicit StartModel(QObject* parent = nullptr);
    explicit StartModel(Sources sources, QObject* parent = nullptr);

    const QList<Disk>& disks() const { return m_disks; }
    const QList<QUrl>& folders() const { return m_folders; }
    const QList<Recent>& files() const { return m_files; }
    const QHash<QString, QImage>& thumbnails() const { return m_thumbnails; }
    int looseDownloads() const { return m_looseDownloads; }
    const QList<Workspace>& workspaces() const { return m_workspaces; }

    // Reads the workspaces now and starts the background read of disks,
    // folders and files. May be called again; thumbnails are kept.
    void load();
    // The number of the latest load; a worker's result of an earlier one is dropped.
    quint64 generation() const { return m_generation; }
    bool observing() const { return m_observing; }

    // The rules of the background read, for tests.
    // An item listed directly in a folder that counts as a loose file.
    static bool isLoose(const FileItem& item);
    struct Gathered {
        QList<FileItem> files; // newest first, at most 12
        int looseDownloads = 0;
    };
    // Lists each root (a failing listing counts as empty), keeps the loose
    // files, counts those of the first root, adds the opened files (each
    // file once), and keeps the 12 newest: by modification date, an opened
    // file by the later of that and its last use; equal dates keep the order
    // gathered.
    static Gathered gather(const QList<QUrl>& roots, const std::function<QList<FileItem>(const QUrl&)>& list,
                           const QList<Opened>& opened = {});
    // The local files of the desktop's shared list of recently used files
    // that are still there as plain, unhidden files, the most recently used
    // first, at most 12 (at most 48 are looked at). Reads the disk.
    static QList<Opened> recentlyOpened();
    // The disks with each free space replaced by a newer reading where there is one.
    static QList<Disk> withFreshSpace(QList<Disk> disks,
                                      const std::function<std::optional<int64_t>(const QUrl&)>& lastFree);
    // The three disks of a screenshot run.
    static QList<Disk> fixtureDisks();

Q_SIGNALS:
    // Any of the shown fields changed.
    void changed();
    // A load's background result was applied.
    void loaded();

private:
    void observe();
    void apply(quint64 generation, QList<Disk> disks, QList<QUrl> folders, Gathered gathered);
    void requestThumbnails();

    Sources m_sources;
    QList<Disk> m_disks;
    QList<QUrl> m_folders;
    QList<Recent> m_files;
    QHash<QString, QImage> m_thumbnails;
    int m_looseDownloads = 0;
    QList<Workspace> m_workspaces;
    quint64 m_generation = 0;
    bool m_observing = false;
};

} // namespace kestrove
