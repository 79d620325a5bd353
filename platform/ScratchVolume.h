#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace kestrove {

// A small, freshly made file system on an image file, mounted for a test run
// and removed again. Everything of one run lives in a run folder named with
// `prefix` plus a new UUID under a temporary folder: a lock file (held for the
// life of the run), the image files and the mount points. A run folder whose
// lock nobody holds belongs to a run that ended without cleaning up (killed,
// crashed); `cleanStale` unmounts and removes it.
//
// How a volume is made depends on who runs: the administrator loop-mounts the
// image (`mount -o loop`; for exFAT without a kernel driver, a loop device
// served by exfat-fuse); a normal user asks UDisks2 to set up a loop device
// and mount it, and falls back to FUSE (fuse2fs, exfat-fuse).
class ScratchVolume {
public:
    enum class Format { ext4, exfat };

    // A held run folder; removes what is left in it when it goes.
    class Run {
    public:
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        const QByteArray& folder() const { return m_folder; }

    private:
        friend class ScratchVolume;
        Run() = default;
        QByteArray m_folder;
        int m_lock = -1;
    };

    static constexpr char prefix[] = "kestrove-selftest-";

    // $TMPDIR when it is an absolute path, else /tmp.
    static QByteArray temporaryBase();
    // Unmounts and removes every run folder under `base` whose lock is free.
    // Returns how many it removed.
    static int cleanStale(const QByteArray& base);
    // Makes and locks a new run folder under `base`; none (with `why`) on failure.
    static std::unique_ptr<Run> startRun(const QByteArray& base, QString* why);

    // Makes an image of `format` and `imageSize` bytes in the run folder and
    // mounts it; none, with the reason in `why`, when no way to do that works
    // on this machine.
    static constexpr qint64 defaultImageSize = 40 * 1024 * 1024;
    static std::unique_ptr<ScratchVolume> make(const Run& run, Format format, QString* why,
                                               qint64 imageSize = defaultImageSize);

    ~ScratchVolume(); // detach()
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    // The mounted file system's root folder.
    const QByteArray& mountPoint() const { return m_mountPoint; }
    // How it was mounted ("loop mount", "UDisks2", "FUSE"), for the log.
    const QString& method() const { return m_method; }
    // Unmounts, detaches the loop device and deletes the image file and the
    // mount-point folder; each step runs whatever the last one did.
    void detach();

    enum class Method { loopMount, loopFuse, udisks, fuse };

private:
    ScratchVolume() = default;
    Method m_how = Method::loopMount;
    QByteArray m_image;
    QByteArray m_mountPoint;
    QByteArray m_loopDevice; // a loop device we set up ourselves (loopFuse)
    QString m_udisksBlock;   // the UDisks2 block object (udisks)
    QString m_method;
    bool m_detached = false;
};

} // namespace kestrove
