#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// While files are dragged, resting on a folder for a moment opens it: one
// countdown for the whole application, restarted only when the pointer
// reaches another folder. Main thread only.
class SpringLoader : public QObject {
    Q_OBJECT
public:
    static SpringLoader& shared();

    // The folder under the pointer (none: over no folder) and what opening it means.
    void hover(const std::optional<QUrl>& folder, std::function<void(const QUrl&)> open);
    void cancel();
    std::optional<QUrl> target() const { return m_target; }

private:
    std::optional<QUrl> m_target;
    QPointer<QTimer> m_timer;
};

} // namespace kestrove
