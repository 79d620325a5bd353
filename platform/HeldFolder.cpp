/*
 * Takes an exclusive lock on the folder's open descriptor and keeps that descriptor as the mark of
 * holding it, so closing it gives the folder up; emptying and removing do nothing without it.
 */
#include "platform/HeldFolder.h"

#include "platform/DirectoryReader.h"
#include "platform/PathCalls.h"

#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace kestrove {

HeldFolder::HeldFolder(const QByteArray& path) : m_path(path) {
    if (!PathCalls::makeFolder(path, 0700) && errno != EEXIST) return;
    FileCalls::Descriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) return;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;
    struct ::stat locked {};
    struct ::stat named {};
    // An earlier holder may remove the folder between the open and the lock; device and inode must
    // then match what is at the name now.
    if (::fstat(folder.get(), &locked) != 0 || ::lstat(path.constData(), &named) != 0 ||
        locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
        return;
    m_folder = std::move(folder);
}

void HeldFolder::empty() {
    if (!isHeld()) return;
    // Names are gathered first, since deleting while a directory is being read can make the scan
    // miss entries.
    QList<QByteArray> names;
    {
        DirectoryReader reader(m_folder.get(), ".");
        DirectoryReader::Entry entry;
        while (reader.next(entry))
            names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    }
    for (const QByteArray& name : names)
        FileCalls::removeTree(m_folder.get(), name.constData());
}

void HeldFolder::remove() {
    if (!isHeld()) return;
    PathCalls::removeTree(m_path);
    m_folder.reset();
}

} // namespace kestrove
