#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The free space of the volume of a pane's folder, for its status line. It
// is read off the main thread; only the answer to the latest reading counts,
// and `changed` runs when it shows differently from the value before.
class PaneFreeSpace : public QObject {
    Q_OBJECT
public:
    PaneFreeSpace(std::function<void()> changed, QObject* parent);

    // Reads the free space at `folder` again.
    void read(const QUrl& folder);
    // The latest reading; none before the first answer or when it failed.
    const std::optional<int64_t>& bytes() const { return m_bytes; }

private:
    void arrived(quint64 request, const std::optional<int64_t>& free);

    std::function<void()> m_changed;
    std::optional<int64_t> m_bytes;
    quint64 m_request = 0;
};

} // namespace kestrove
