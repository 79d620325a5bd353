#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace kestrove {

// One of the fixed colour themes: the accent and the window stage (its colour
// and the two glows behind the panes), each for light and dark.
struct ThemePreset {
    QString id;   // stored under the `Theme` setting
    QString name; // shown in menus and on swatches
    uint32_t accentLight = 0;
    uint32_t accentDark = 0;
    uint32_t stageLight = 0;
    uint32_t stageDark = 0;
    uint32_t glowA = 0;
    uint32_t glowB = 0;
    double glow = 1.0; // multiplies the opacity of both glows

    bool operator==(const ThemePreset&) const = default;

    // The eight presets, in menu order; indigo first.
    static const QList<ThemePreset>& all();
    // The first preset with exactly this id; none otherwise.
    static std::optional<ThemePreset> withID(const QString& id);
    // The current preset: read from the setting on first use, then replaced
    // only by apply().
    static const ThemePreset& cached();
    // Makes a preset current, stores its id, repaints every window and sends
    // ThemePresetNotifier's `changed`. Main thread.
    static void apply(const ThemePreset& preset);

    static inline const QString settingKey = QStringLiteral("Theme");

    // 0xRRGGBB as an opaque sRGB colour.
    static QColor rgb(uint32_t value, double alpha = 1.0);

    // Tests that point the settings elsewhere read the setting again.
    static void resetForTesting();

private:
    static ThemePreset load();
};

// Sends `changed` after `ThemePreset::apply` made a preset current.
class ThemePresetNotifier : public QObject {
    Q_OBJECT
public:
    static ThemePresetNotifier& shared();
Q_SIGNALS:
    void changed();
};

} // namespace kestrove
