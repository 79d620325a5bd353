#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The free space of the volume of a pane's folder, for its status line. The
// figure is the shared reading of that volume (DiskSpace), the one the
// sidebar and every other pane show too: a fresh reading by anyone that
// reads differently reaches all of them at once. `changed` runs when the
// figure shows differently from the one before.
class PaneFreeSpace : public QObject {
    Q_OBJECT
public:
    PaneFreeSpace(std::function<void()> changed, QObject* parent);
    ~PaneFreeSpace() override;

    // Reads the free space at `folder` again (off the main thread).
    void read(const QUrl& folder);
    // The latest reading of the folder's volume; none before the first
    // answer or when it failed.
    const std::optional<int64_t>& bytes() const { return m_bytes; }

private:
    // Takes the shared reading (else `fresh`); tells when it shows differently.
    void take(const std::optional<int64_t>& fresh);

    std::function<void()> m_changed;
    std::optional<int64_t> m_bytes;
    QUrl m_folder;
};

} // namespace kestrove
