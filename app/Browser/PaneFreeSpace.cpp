/*
 * Reads a folder's free space on a worker pool and takes the answer back in arrived(), which drops
 * answers to superseded requests and reports only what would change the shown text.
 */
#include "Browser/PaneFreeSpace.h"

#include "FileCore/VolumeSpace.h"
#include "Support/Format.h"
#include "platform/WorkPools.h"

namespace kestrove {

PaneFreeSpace::PaneFreeSpace(std::function<void()> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {}

void PaneFreeSpace::read(const QUrl& folder) {
    const quint64 request = ++m_request;
    WorkPools::run(
        WorkPools::forUrl(folder), this, [folder] { return VolumeSpace::freeAt(folder); },
        [this, request](const std::optional<int64_t>& free) { arrived(request, free); });
}

void PaneFreeSpace::arrived(quint64 request, const std::optional<int64_t>& free) {
    if (request != m_request) return;
    // The line shows rounded sizes: a change it wouldn't show rewrites nothing.
    const bool same = free && m_bytes && Format::byteCount(*free) == Format::byteCount(*m_bytes);
    // When the text is the same, m_bytes keeps the older number, so small drifts add up against
    // the value last reported. A failure after a failure changes nothing either.
    if (same || (!free && !m_bytes)) return;
    m_bytes = free;
    if (m_changed) m_changed();
}

} // namespace kestrove
