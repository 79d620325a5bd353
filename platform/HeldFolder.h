#pragma once

#include "platform/FileCalls.h"

#include <QByteArray>

namespace kestrove {

// A folder of this program's own at a fixed name, held by one process at a
// time for as long as this object lives: made when missing (mode 0700),
// opened without following a link, and locked. It is not held when another
// process holds it, when something else is at the name, or when the folder
// locked is no longer the one at the name (another holder removed it in
// between). On a file system without such locks it is held unlocked.
class HeldFolder {
public:
    explicit HeldFolder(const QByteArray& path);

    bool isHeld() const { return m_folder.isOpen(); }
    // Removes everything inside it (what an earlier holder cut short left).
    void empty();
    // Removes the folder with what it holds; it is then no longer held.
    void remove();

private:
    QByteArray m_path;
    FileCalls::Descriptor m_folder;
};

} // namespace kestrove
