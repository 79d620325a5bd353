#pragma once

#include <QByteArray>
#include <QDBusVariant>
#include <QObject>
#include <optional>

namespace kestrove {

// The desktop's accessibility wishes for the display: high contrast (which
// keeps windows solid) and fewer animations. Read on a worker at start from
// the GTK and KDE settings files and asked of the desktop portal without
// waiting; the portal's changes are followed. Until an answer comes both
// are off. Main thread.
class DesktopDisplay : public QObject {
    Q_OBJECT
public:
    static DesktopDisplay& shared();

    bool reduceMotion() const;

    // What one source says; none where it says nothing.
    struct Wishes {
        std::optional<bool> highContrast, reduceMotion;
        bool operator==(const Wishes&) const = default;
    };
    // A GTK settings.ini: gtk-enable-animations in [Settings] (false, 0, no
    // or off reduces motion); a high-contrast theme in gtk-theme-name.
    static Wishes fromGtkSettings(const QByteArray& settingsIni);
    // KDE's kdeglobals: AnimationDurationFactor in [KDE] (0 turns animations off).
    static Wishes fromKdeGlobals(const QByteArray& kdeglobals);
    // Every settings file below a config folder (gtk-3.0, gtk-4.0, kdeglobals):
    // a wish any of them makes holds.
    static Wishes fromConfigFolder(const QByteArray& configHome);

    // Reads the files and asks the portal again; what comes is applied when it comes.
    void refresh();
    // The portal's answer for one setting, as it arrives or changes.
    void takePortalSetting(const QString& group, const QString& key, const QVariant& value);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    DesktopDisplay();
    void setFiles(const Wishes& files);
    void apply();

    Wishes m_files;
    std::optional<uint> m_portalContrast;     // org.freedesktop.appearance contrast: 1 is high
    std::optional<bool> m_portalHighContrast; // org.gnome.desktop.a11y.interface high-contrast
    std::optional<bool> m_portalAnimations;   // org.gnome.desktop.interface enable-animations
    bool m_highContrast = false;
    bool m_reduceMotion = false;
    bool m_listening = false;
    quint64 m_reads = 0; // refreshes started; only the newest one's files count
};

} // namespace kestrove
