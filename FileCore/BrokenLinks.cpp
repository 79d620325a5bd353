#include "FileCore/BrokenLinks.h"

#include "platform/DirectoryScan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QSet>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace kestrove::BrokenLinks {

namespace {

constexpr long bufferSize = 64 * 1024;
// Deeper folders keep their place in the walk by name and are reopened
// through ".." of the folder below them when the walk climbs back.
constexpr int maxOpen = 32;

struct Frame {
    int fd;
    uint64_t inode;
    uint64_t device;
    QByteArray path;
    std::vector<QByteArray> children; // subfolders still to walk
    size_t next = 0;
};

// A link whose target can't be reached for one of these reasons points to
// nothing; any other failure (no permission) says nothing about the target.
bool targetIsMissing(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The destination text a link stores, exactly as stored; none when it can't be read.
std::optional<QByteArray> linkTarget(int dirfd, const char* name) {
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(dirfd, name, target.data(), size_t(target.size()));
        if (n < 0) return std::nullopt;
        if (n < target.size()) {
            target.resize(n);
            return target;
        }
        if (target.size() >= 64 * 1024) return target;
        target.resize(target.size() * 4);
    }
}

class Walker {
public:
    Walker(int limit, const CancelTest& isCancelled) : m_limit(limit), m_isCancelled(isCancelled) {}

    QList<Link> run(const QByteArray& rootPath) {
        const int fd = FileCalls::openFolder(rootPath);
        if (fd < 0) return {};
        uint64_t inode = 0;
        if (!DirectoryScan::identify(fd, &inode, &m_device)) {
            DirectoryScan::close(fd);
            return {};
        }
        enter(fd, inode, m_device, rootPath);
        while (!m_done && !m_frames.empty()) {
            Frame& top = m_frames.back();
            if (top.next >= top.children.size()) {
                pop();
                continue;
            }
            if (m_isCancelled && m_isCancelled()) break;
            const QByteArray name = top.children[top.next++];
            const QByteArray path = FileUrl::joinPath(top.path, name);
            const int child = DirectoryScan::openChild(top.fd, name.constData());
            if (child < 0) continue;
            uint64_t childInode = 0, childDevice = 0;
            if (!DirectoryScan::identify(child, &childInode, &childDevice) || childDevice != m_device ||
                isAncestor(childInode, childDevice)) {
                DirectoryScan::close(child);
                continue;
            }
            enter(child, childInode, childDevice, path);
        }
        for (const Frame& frame : m_frames)
            if (frame.fd >= 0) DirectoryScan::close(frame.fd);
        return m_found;
    }

private:
    // Reads an open folder: its broken links are noted at once, its
    // subfolders kept for later. Takes ownership of `fd`.
    void enter(int fd, uint64_t inode, uint64_t device, const QByteArray& path) {
        Frame frame{fd, inode, device, path, {}, 0};
        std::optional<QSet<QByteArray>> hiddenNames; // read when the first subfolder shows
        DirectoryScan scan(fd, m_buffer.get(), bufferSize);
        DirectoryScan::Entry entry;
        while (scan.next(entry)) {
            const char* name = entry.name.data();
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                const auto status = FileStatus::read(fd, name, false);
                if (!status) continue;
                type = status->isDirectory() ? DT_DIR : status->isSymlink() ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                // Hidden folders are not walked.
                const QByteArray folderName(name, qsizetype(entry.name.size()));
                if (folderName.startsWith('.')) continue;
                if (!hiddenNames) hiddenNames = HiddenFile::namesIn(fd);
                if (!hiddenNames->contains(folderName)) frame.children.push_back(folderName);
            } else if (type == DT_LNK) {
                if (FileStatus::read(fd, name, true) || !targetIsMissing(errno)) continue;
                const std::optional<QByteArray> target = linkTarget(fd, name);
                if (!target) continue;
                const QByteArray linkName(name, qsizetype(entry.name.size()));
                m_found.append(
                    {FileUrl::fromPath(FileUrl::joinPath(path, linkName)), FileName::decode(*target)});
                if (m_found.size() >= m_limit) {
                    m_done = true;
                    break;
                }
            }
        }
        if (frame.children.empty() || m_done) {
            DirectoryScan::close(fd);
            return;
        }
        m_frames.push_back(std::move(frame));
        if (++m_open > maxOpen) closeOldest();
    }

    bool isAncestor(uint64_t inode, uint64_t device) const {
        for (const Frame& frame : m_frames)
            if (frame.inode == inode && frame.device == device) return true;
        return false;
    }

    // Closes the outermost open folder other than the one being walked.
    void closeOldest() {
        for (size_t i = 0; i + 1 < m_frames.size(); ++i) {
            if (m_frames[i].fd < 0) continue;
            DirectoryScan::close(m_frames[i].fd);
            m_frames[i].fd = -1;
            --m_open;
            return;
        }
    }

    void pop() {
        Frame done = std::move(m_frames.back());
        m_frames.pop_back();
        if (!m_frames.empty() && m_frames.back().fd < 0) {
            Frame& parent = m_frames.back();
            const int above = done.fd >= 0 ? DirectoryScan::openAbove(done.fd) : -1;
            uint64_t inode = 0, device = 0;
            if (above >= 0 && DirectoryScan::identify(above, &inode, &device) && inode == parent.inode &&
                device == parent.device) {
                parent.fd = above;
                ++m_open;
            } else {
                // The tree moved meanwhile: the rest of that folder can't be reached safely.
                if (above >= 0) DirectoryScan::close(above);
                parent.next = parent.children.size();
            }
        }
        if (done.fd >= 0) {
            DirectoryScan::close(done.fd);
            --m_open;
        }
    }

    const int m_limit;
    const CancelTest& m_isCancelled;
    std::unique_ptr<char[]> m_buffer{new char[bufferSize]};
    std::vector<Frame> m_frames;
    QList<Link> m_found;
    uint64_t m_device = 0;
    int m_open = 0;
    bool m_done = false;
};

} // namespace

QList<Link> find(const QUrl& folder, int limit, const CancelTest& isCancelled) {
    if (limit <= 0) return {};
    return Walker(limit, isCancelled).run(FileUrl::path(folder));
}

} // namespace kestrove::BrokenLinks
