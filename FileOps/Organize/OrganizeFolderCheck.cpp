/*
 * Decides whether a folder may be organised, answering with a sentence for the user, or with
 * nothing when it may. The chosen path and the home folder are both resolved through their links
 * before they are compared, so a link into a refused place is refused like the place itself. The
 * comparisons with fixed paths come first; whether the folder exists, is a package or is a project
 * is looked at only after they pass, and the first rule that matches gives the reason.
 */
#include "FileCore/FileItem.h"
#include "FileOps/Organize/OrganizePlan.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

namespace kestrove::OrganizeFolderCheck {

namespace {

QList<QString> listOf(std::initializer_list<const char*> paths) {
    QList<QString> list;
    for (const char* path : paths)
        list.append(QString::fromLatin1(path));
    return list;
}

// The path with its links resolved (as far as it exists), standardised.
QByteArray canonical(const QByteArray& path) {
    // An empty answer is taken as a path that can't be resolved. The path as written is used then,
    // so `refusal` can still get as far as saying the folder is no longer there.
    const QByteArray real = FileCalls::realPath(path);
    return FileUrl::standardizedPath(real.isEmpty() ? path : real);
}

} // namespace

const QList<QString>& systemExact() {
    // The system's own folders, refused as they stand; folders inside /home,
    // /media, /mnt, /opt, /srv, /tmp and /var may be organised.
    static const QList<QString> list = listOf(
        {"/bin", "/boot", "/dev",  "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",
         "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys",   "/tmp",   "/usr",    "/var"});
    return list;
}

// The slash at the end keeps /library from matching /lib/. The bare folders don't match here and
// are listed in `systemExact`.
const QList<QString>& systemPrefixes() {
    static const QList<QString> list =
        listOf({"/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/", "/etc/", "/dev/",
                "/proc/", "/sys/", "/boot/", "/run/"});
    return list;
}

std::optional<QString> refusal(const QString& path, const QString& home) {
    if (!path.startsWith(QLatin1Char('/'))) return QStringLiteral("This isn't a full path.");
    const QByteArray real = canonical(FileName::encode(path));
    const QString realText = FileName::decode(real);
    // Lower-cased for comparing only, so that /ETC is refused like /etc; `real` and `realText`
    // keep their case for the disk checks below.
    const QString p = realText.toLower();
    const QString h = FileName::decode(canonical(FileName::encode(home))).toLower();

    // The exception below needs the slash: /usr/local/share passes, while /usr/local itself still
    // begins with /usr/ and is refused.
    bool system = realText == u"/" || systemExact().contains(p);
    if (!system && !p.startsWith(u"/usr/local/"))
        for (const QString& prefix : systemPrefixes())
            if (p.startsWith(prefix)) system = true;
    if (system)
        return QStringLiteral("The system keeps its own files here, so Kestrove doesn't organize it.");
    if (p == h) return QStringLiteral("This is your home folder. Choose a folder inside it, like Downloads.");
    // Where applications keep their own files in the home folder.
    for (const char* own : {"/.config", "/.local", "/.cache"}) {
        const QString folder = h + QLatin1String(own);
        if (p == folder || p.startsWith(folder + QLatin1Char('/')))
            return QStringLiteral("Apps keep their own files here, so Kestrove doesn't organize it.");
    }
    if (p == h + QStringLiteral("/applications"))
        return QStringLiteral(
            "Moving apps into folders stops them updating, so Kestrove doesn't organize it.");
    const std::optional<FileStatus> status = FileStatus::read(real, true);
    if (!status || !status->isDirectory()) return QStringLiteral("This folder is no longer there.");
    if (FileItem::isBundleFolder(real))
        return QStringLiteral("This is a package, which Kestrove shows as one file.");
    if (OrganizeScanner::isProjectFolder(realText))
        return QStringLiteral("This is a project folder. Moving its files about would break it.");
    return std::nullopt;
}

} // namespace kestrove::OrganizeFolderCheck
