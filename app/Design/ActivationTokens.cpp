#include "Design/ActivationTokens.h"

#include "platform/WaylandActivation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <mutex>

#if KESTROVE_QPA_NATIVE
#include <qpa/qplatformnativeinterface.h>
#endif

namespace kestrove {

namespace {

ActivationTokens*& tokensInUse() {
    static ActivationTokens display;
    static ActivationTokens* inUse = &display;
    return inUse;
}

// The main thread waits at most this long for the compositor's list of
// globals (asked for at start, so it has long come); the launch's worker
// waits at most this long for a token.
constexpr int listWaitMs = 5;
constexpr int tokenWaitMs = 500;

struct NoToken final : ActivationTokens::Pending {
    QByteArray token() override { return {}; }
};

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

#if KESTROVE_QPA_NATIVE && KESTROVE_WAYLAND_ACTIVATION

struct AskedToken final : ActivationTokens::Pending {
    explicit AskedToken(std::unique_ptr<WaylandActivation::Request> asked) : request(std::move(asked)) {}
    QByteArray token() override {
        std::lock_guard guard(lock);
        return request->wait(tokenWaitMs);
    }
    std::mutex lock;
    std::unique_ptr<WaylandActivation::Request> request;
};

QPlatformNativeInterface* native() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::platformNativeInterface()
               : nullptr;
}

// The activation client of Qt's Wayland connection, made once and kept for
// the whole run (the connection outlives every launch; Qt closes it at exit).
WaylandActivation* connection() {
    static WaylandActivation* const made = []() -> WaylandActivation* {
        QPlatformNativeInterface* const plugin = native();
        auto* const display =
            plugin ? static_cast<wl_display*>(plugin->nativeResourceForIntegration("wl_display")) : nullptr;
        return display ? new WaylandActivation(display) : nullptr;
    }();
    return made;
}

// The window the user acted in: the active main window, not a menu that is
// closing as its command runs.
QWindow* actingWindow() {
    if (QWidget* const active = QApplication::activeWindow())
        if (QWindow* const window = active->window()->windowHandle()) return window;
    QWindow* window = QGuiApplication::focusWindow();
    while (window && window->transientParent() && window->type() == Qt::Popup)
        window = window->transientParent();
    return window;
}

// Lists the compositor's globals as soon as the connection is up, so the
// first launch finds the answer there.
void listEarly() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !onWayland()) return;
    QTimer::singleShot(0, qApp, [] { connection(); });
}

#endif

} // namespace

#if KESTROVE_QPA_NATIVE && KESTROVE_WAYLAND_ACTIVATION
Q_COREAPP_STARTUP_FUNCTION(listEarly)
#endif

ActivationTokens& ActivationTokens::shared() {
    return *tokensInUse();
}

ActivationTokens::Use::Use(ActivationTokens& tokens) : m_previous(tokensInUse()) {
    tokensInUse() = &tokens;
}

ActivationTokens::Use::~Use() {
    tokensInUse() = m_previous;
}

std::shared_ptr<ActivationTokens::Pending> ActivationTokens::ask() {
    if (!onWayland()) return nullptr;
#if KESTROVE_QPA_NATIVE && KESTROVE_WAYLAND_ACTIVATION
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return std::make_shared<NoToken>();
    WaylandActivation* const activation = connection();
    if (!activation || !activation->offered(listWaitMs).value_or(false)) return std::make_shared<NoToken>();
    QPlatformNativeInterface* const plugin = native();
    // Qt's plugin has a seat to name only where the compositor lists one.
    wl_seat* seat = nullptr;
    uint32_t serial = 0;
    if (activation->hasSeat()) {
        seat = static_cast<wl_seat*>(plugin->nativeResourceForIntegration("wl_seat"));
        serial = uint32_t(reinterpret_cast<quintptr>(plugin->nativeResourceForIntegration("serial")));
    }
    QWindow* const window = actingWindow();
    auto* const surface = window && window->handle()
                              ? static_cast<wl_surface*>(plugin->nativeResourceForWindow("surface", window))
                              : nullptr;
    std::unique_ptr<WaylandActivation::Request> request =
        activation->request(surface, seat, serial, QGuiApplication::desktopFileName().toUtf8());
    if (!request) return std::make_shared<NoToken>();
    return std::make_shared<AskedToken>(std::move(request));
#else
    return std::make_shared<NoToken>();
#endif
}

} // namespace kestrove
