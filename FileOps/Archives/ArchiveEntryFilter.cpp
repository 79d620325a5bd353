// Which entries of an archive an expansion writes, and why it leaves the
// others out.
#include "FileOps/Archives/Archives.h"

#include <sys/stat.h>

namespace kestrove::Archives {

// Compares whole parts, so "a..b" passes, while "a/../b" is refused even though it would end up
// inside the folder.
bool isSafeEntryPath(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith('/')) return false;
    for (const QByteArray& part : path.split('/'))
        if (part == "..") return false;
    return !EntryFilter::normalPath(path).isEmpty(); // "." and ".//." name the folder itself
}

// Gives one spelling per entry, so names can be compared: "./a//b/" becomes "a/b". A ".." part is
// kept, which is why check() refuses such paths first.
QByteArray EntryFilter::normalPath(const QByteArray& path) {
    QByteArray normal;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (!normal.isEmpty()) normal.append('/');
        normal.append(part);
    }
    return normal;
}

// Records nothing itself: the answer depends on the entries passed to written() so far, so that
// call has to follow each successful write.
EntryFilter::Verdict EntryFilter::check(const QByteArray& path, const QByteArray& hardLink,
                                        unsigned type) const {
    if (!isSafeEntryPath(path)) return Verdict::outside;
    const QByteArray normal = normalPath(path);
    // A tar gives a hard link no file type of its own.
    if (!hardLink.isEmpty()) {
        if (!isSafeEntryPath(hardLink)) return Verdict::linkOutside;
        // The target has to come earlier in the archive; one that was refused, or is a folder,
        // counts as missing too.
        if (!m_files.contains(normalPath(hardLink))) return Verdict::linkMissing;
    } else if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
        return Verdict::notExpanded;
    }
    const bool folder = hardLink.isEmpty() && type == S_IFDIR;
    // A folder may be named again, since "a/b" can come before "a/", but not where a file or
    // symbolic link took its name.
    if (m_files.contains(normal) || (!folder && m_folders.contains(normal))) return Verdict::duplicate;
    return Verdict::write;
}

void EntryFilter::written(const QByteArray& path, bool folder) {
    const QByteArray normal = normalPath(path);
    (folder ? m_folders : m_files).insert(normal);
    // Notes the folders above as well: "a/b/c" adds "a" and "a/b", so a later file named "a" is a
    // duplicate.
    for (qsizetype slash = normal.indexOf('/'); slash > 0; slash = normal.indexOf('/', slash + 1))
        m_folders.insert(normal.left(slash));
}

QString EntryFilter::reason(Verdict verdict) {
    switch (verdict) {
    case Verdict::write:
        break;
    case Verdict::outside:
        return QStringLiteral("was left out: it would be written outside the folder.");
    case Verdict::linkOutside:
        return QStringLiteral("was left out: it links to a file outside the folder.");
    case Verdict::linkMissing:
        return QStringLiteral("was left out: the file it links to isn't among the expanded files.");
    case Verdict::notExpanded:
        return QStringLiteral("was left out: devices and pipes are not expanded.");
    case Verdict::duplicate:
        return QStringLiteral("was left out: an earlier entry of the archive has the same name.");
    }
    return {};
}

} // namespace kestrove::Archives
