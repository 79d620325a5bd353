#pragma once

#include <QByteArray>
#include <cstdint>
#include <cstdio>

namespace kestrove {

// A file this program makes under a name nothing held: created exclusively
// (a name taken fails with EEXIST) without following a link, written whole,
// put on disk and closed. Until it is finished it is only ours: a file that
// goes without finish(), or whose finish fails, is removed again, so a
// partly written file is never left under the name.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes `name` in the open folder `folder`, which must stay open while
    // this object lives. Not open (`error` set) when it can't be made.
    static NewFile create(int folder, const QByteArray& name, int mode = 0644);
    // The same for a full path.
    static NewFile create(const QByteArray& path, int mode = 0644);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // errno of the last failure.
    int error() const { return m_error; }

    // Writes all of `data` after what is written; false (error set) when it
    // can't.
    bool write(const QByteArray& data);
    // A stdio stream for writing, over a copy of the descriptor: closing it
    // leaves this file open for finish(). Null (error set) on failure.
    FILE* openStream();
    // Puts the contents on disk (unless `sync` is false) and closes the file,
    // which then stays. False (error set) when a step failed: the file is
    // then removed.
    bool finish(bool sync = true);
    // Closes the file and removes it.
    void discard();

    // The file's identity, known once it is created.
    uint64_t device() const { return m_device; }
    uint64_t inode() const { return m_inode; }

private:
    int m_folder = -1;
    QByteArray m_name;
    int m_fd = -1;
    int m_error = 0;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

} // namespace kestrove
