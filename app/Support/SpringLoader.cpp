/*
 * Runs a single-shot countdown for the folder last passed to hover() and, if that is still the
 * target when it ends, plays a sound and calls the opener.
 */
#include "Support/SpringLoader.h"

#include "Support/Preferences.h"
#include "Support/Sounds.h"

#include <algorithm>

namespace kestrove {

SpringLoader& SpringLoader::shared() {
    static SpringLoader* loader = new SpringLoader; // kept until quit
    return *loader;
}

void SpringLoader::hover(const std::optional<QUrl>& folder, std::function<void(const QUrl&)> open) {
    if (folder == m_target) return; // the running countdown goes on
    cancel();
    m_target = folder;
    if (!folder) return;
    const double delay = std::max(0.0, Preferences::shared().springLoadingDelay());
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, url = *folder, open = std::move(open)] {
        timer->deleteLater();
        // The target is cleared before the opener runs, so hovering over the same folder
        // afterwards starts a new countdown.
        if (m_target != url) return;
        m_target.reset();
        Sounds::play(Sounds::Sound::tink);
        open(url);
    });
    // A delay of 0.5 seconds becomes 500 ms.
    timer->start(int(delay * 1000));
    m_timer = timer;
}

void SpringLoader::cancel() {
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_target.reset();
}

} // namespace kestrove
