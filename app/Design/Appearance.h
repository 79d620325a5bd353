#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

// Light or dark: the desktop's colour-scheme preference (the portal's
// org.freedesktop.appearance color-scheme, asked for without waiting and
// followed as it changes), else the lightness of the palette at start; a
// scripted run may force one. Applied at start; a change repaints every window.
class Appearance : public QObject {
    Q_OBJECT
public:
    enum class Scheme : uint8_t { light, dark };

    static Appearance& shared();

    Scheme scheme() const { return m_forced ? *m_forced : m_desktop; }
    bool isDark() const { return scheme() == Scheme::dark; }
    // Forces a scheme (the screenshot driver's "dark" and "light"); none
    // follows the desktop again.
    void force(std::optional<Scheme> scheme);
    // Gives the application the scheme's palette and style; once at launch,
    // before the first window.
    void applyAtLaunch();

    // The portal's value: 1 prefers dark, 2 prefers light, 0 and anything else no preference.
    static std::optional<Scheme> fromPortalValue(uint value);
    // With no preference: dark when the window colour is darker than mid-grey.
    static Scheme fromPaletteLightness(int windowLightness);
    // The portal's accent-color: red, green and blue from 0 to 1; none when
    // a component is outside that range (the desktop has no accent) or the
    // value is not three numbers.
    static std::optional<QColor> accentFromPortalValue(const QVariant& value);
    // The desktop's accent colour, which the selection takes; none keeps
    // the palette's own.
    std::optional<QColor> desktopAccent() const { return m_accent; }

    // Paints the widget's background in the canvas colour, now and after
    // every change of scheme.
    static void keepCanvas(QWidget* widget);

    // A tab bar with this property set true draws its selected tab's title
    // bold after `selectedTabMark`, in the title's colour (the tab's text
    // itself stays the name).
    static constexpr const char* marksSelectedTab = "marksSelectedTab";
    static inline const QString selectedTabMark = QStringLiteral("\u258E");
    // Calls `apply` now and again after every change of scheme, for as long
    // as `context` lives: for colours a widget takes once that the change
    // would not carry over by itself (the application palette's own, or
    // shades that are not the theme's).
    static void follow(QObject* context, std::function<void()> apply);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Appearance();
    void setDesktop(Scheme scheme);
    void setAccent(const std::optional<QColor>& accent);
    // Applies the current scheme; widgets drawn under `before` change their colours.
    void apply(Scheme before);

    Scheme m_palette = Scheme::light; // the palette's scheme at start
    Scheme m_desktop = Scheme::light;
    std::optional<Scheme> m_forced;
    std::optional<QColor> m_accent;
    bool m_applied = false;
};

} // namespace kestrove
