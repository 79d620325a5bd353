#include "Browser/Pane/PaneFreeSpace.h"

#include "Support/DiskSpace.h"
#include "Support/Format.h"

#include <QPointer>

namespace kestrove {

PaneFreeSpace::PaneFreeSpace(std::function<void()> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {
    connect(&DiskSpace::shared(), &DiskSpace::changed, this, [this] {
        if (!m_folder.isEmpty()) take(std::nullopt);
    });
}

PaneFreeSpace::~PaneFreeSpace() = default;

void PaneFreeSpace::read(const QUrl& folder) {
    m_folder = folder;
    QPointer<PaneFreeSpace> self(this);
    DiskSpace::shared().read(folder, [self, folder](std::optional<int64_t> free) {
        // Only the answer for the folder the pane shows now counts.
        if (self && folder == self->m_folder) self->take(free);
    });
}

void PaneFreeSpace::take(const std::optional<int64_t>& fresh) {
    std::optional<int64_t> free = DiskSpace::shared().last(m_folder);
    if (!free) free = fresh;
    // The line shows rounded sizes: a change it wouldn't show rewrites nothing.
    const bool same = free && m_bytes && Format::byteCount(*free) == Format::byteCount(*m_bytes);
    if (same || !free) return;
    m_bytes = free;
    if (m_changed) m_changed();
}

} // namespace kestrove
