#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/AdminOperations.h"

#include <QList>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <sys/types.h>

class QCheckBox;
class QVBoxLayout;

namespace kestrove {

class OperationCenter;

// The rules of the permissions editor, apart from its controls.
namespace Permissions {

// A wanted change: the read and write bits of the ticked boxes in `set`, of
// the others in `clear`.
struct Bits {
    uint16_t set = 0;
    uint16_t clear = 0;
    bool operator==(const Bits&) const = default;
};
// The read (4) and write (2) bit of a class: shift 6 owner, 3 group, 0 everyone.
constexpr uint16_t readBit(int shift) {
    return uint16_t(4u << shift);
}
constexpr uint16_t writeBit(int shift) {
    return uint16_t(2u << shift);
}
// The old mode with `clear` removed and `set` added, low twelve bits only.
constexpr uint16_t newMode(uint32_t oldMode, Bits bits) {
    return uint16_t(((oldMode & ~uint32_t(bits.clear)) | bits.set) & 07777);
}
// A folder inside also gets the search bit of every class that may read it.
constexpr uint16_t enclosedFolderMode(uint16_t mode) {
    return uint16_t(mode | ((mode >> 2) & 0111));
}

// Sets the mode of the item at `path` without following a symbolic link: the
// item is opened as a path descriptor (refused when it is a link) and changed
// through that descriptor. 0 or the errno of the failure.
int setMode(const QByteArray& path, uint16_t mode);

// What applying to enclosed items did.
struct EnclosedResult {
    int changed = 0;
    QList<OperationRecord::Failure> failures; // items whose mode could not be set
};
// Copies the read and write bits to everything below each folder: hidden
// items included, symbolic links never followed nor changed, items of other
// owners than `owner` left alone. The folders themselves are not changed.
EnclosedResult applyEnclosed(const QList<QUrl>& folders, Bits bits, uid_t owner);

} // namespace Permissions

// The Permissions section of the inspector: owner, group and everyone read
// and write boxes showing the first item, the mode line, the administrator
// commands for items of other owners and "Apply to Enclosed Items…" for
// folders. A click changes every inspected item; the file system is read and
// changed on workers, failures reach the operation centre's report.
class PermissionsEditor : public QWidget {
    Q_OBJECT
public:
    // `center`: reports and administrator offers; the shared centre when null.
    explicit PermissionsEditor(const QList<QUrl>& urls, OperationCenter* center = nullptr,
                               QWidget* parent = nullptr);

    const QList<QUrl>& urls() const { return m_urls; }
    // Rows owner, group, everyone; each the read and the write box. Empty
    // until built, and when the first item can't be read.
    const QList<QList<QCheckBox*>>& boxes() const { return m_boxes; }
    bool asAdmin() const { return m_asAdmin; }
    Permissions::Bits wantedBits() const;

    // Runs one operation with administrator rights (throws on failure); tests
    // replace the default, which runs it.
    using PrivilegedRunner = std::function<void(const PrivilegedOperation&)>;
    void setPrivilegedRunner(PrivilegedRunner runner) { m_runPrivileged = std::move(runner); }

    void changed();
    void unlockEditing();
    void takeOwnership();
    void applyEnclosed();

Q_SIGNALS:
    void built();
    void changeFinished();
    void enclosedFinished(int changed, int failed);

private:
    struct Facts;
    void build();
    void fill(const Facts& facts);
    OperationCenter& center() const;

    QList<QUrl> m_urls;
    OperationCenter* m_center;
    QVBoxLayout* m_layout;
    QList<QList<QCheckBox*>> m_boxes;
    bool m_asAdmin = false;
    PrivilegedRunner m_runPrivileged;
};

} // namespace kestrove
