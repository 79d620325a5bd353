/*
 * Keeps the table of colour themes and the one in force. The choice lives in a static optional
 * that starts empty: the first read fills it from the stored id, and applying a preset overwrites
 * it. Applying sets the value and stores its id before it repaints and signals, so a listener that
 * reads the current preset already gets the new one.
 */
#include "Design/ThemePreset.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QWidget>

namespace kestrove {

namespace {

std::optional<ThemePreset>& current() {
    static std::optional<ThemePreset> preset;
    return preset;
}

} // namespace

const QList<ThemePreset>& ThemePreset::all() {
    // Fields are filled by position: id, name, light and dark accent, light and dark stage, the
    // two glows, then glow strength. Six neighbours share one integer type, so a swapped pair
    // still compiles.
    static const QList<ThemePreset> presets = {
        {QStringLiteral("indigo"), QStringLiteral("Indigo"), 0x4F46E5, 0x8B93FF, 0xECEBF5, 0x0E0E12, 0x6366F1,
         0xEC4899, 1.0},
        {QStringLiteral("ocean"), QStringLiteral("Ocean"), 0x0284C7, 0x38BDF8, 0xE7F0F6, 0x0B1016, 0x0EA5E9,
         0x14B8A6, 1.0},
        {QStringLiteral("forest"), QStringLiteral("Forest"), 0x15803D, 0x4ADE80, 0xE9F1EB, 0x0C110E, 0x22C55E,
         0xEAB308, 1.0},
        {QStringLiteral("sunset"), QStringLiteral("Sunset"), 0xEA580C, 0xFB923C, 0xF6EEE8, 0x130F0C, 0xF97316,
         0xEC4899, 1.0},
        {QStringLiteral("rose"), QStringLiteral("Rose"), 0xE11D48, 0xFB7185, 0xF6EBEF, 0x130C0E, 0xF43F5E,
         0xA855F7, 1.0},
        {QStringLiteral("grape"), QStringLiteral("Grape"), 0x7C3AED, 0xA78BFA, 0xEFEBF7, 0x0F0D14, 0x8B5CF6,
         0x3B82F6, 1.0},
        {QStringLiteral("mint"), QStringLiteral("Mint"), 0x0D9488, 0x2DD4BF, 0xE7F2F0, 0x0B1211, 0x14B8A6,
         0x6366F1, 1.0},
        {QStringLiteral("graphite"), QStringLiteral("Graphite"), 0x3F3F46, 0xB4B4BD, 0xEDEDEF, 0x0E0E10,
         0x71717A, 0x71717A, 0.35},
    };
    return presets;
}

std::optional<ThemePreset> ThemePreset::withID(const QString& id) {
    for (const ThemePreset& preset : all())
        if (preset.id == id) return preset;
    return std::nullopt;
}

ThemePreset ThemePreset::load() {
    const QJsonValue stored = UserDefaults::standard().value(settingKey);
    if (stored.isString())
        if (auto preset = withID(stored.toString())) return *preset;
    // Reached when the setting is missing, isn't a string or names no preset.
    return all().first();
}

// The reference points into the shared optional, so a later apply() changes what it shows. Copy
// the preset to keep the old one.
const ThemePreset& ThemePreset::cached() {
    std::optional<ThemePreset>& preset = current();
    if (!preset) preset = load();
    return *preset;
}

void ThemePreset::apply(const ThemePreset& preset) {
    cached();
    current() = preset;
    UserDefaults::standard().setValue(settingKey, preset.id);
    // Every colour that follows the preset is resolved when it is painted, so
    // a repaint of every window is all it takes.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->update();
            // The search is recursive, so nested widgets at every depth are repainted too.
            for (QWidget* child : window->findChildren<QWidget*>())
                child->update();
        }
    Q_EMIT ThemePresetNotifier::shared().changed();
}

ThemePresetNotifier& ThemePresetNotifier::shared() {
    static ThemePresetNotifier* notifier = new ThemePresetNotifier; // kept until quit
    return *notifier;
}

// Each byte is shifted down, masked and divided by 255: 0x4F46E5 gives 79, 70 and 229. Bits above
// the lowest 24 are ignored; opacity comes only from `alpha`.
QColor ThemePreset::rgb(uint32_t value, double alpha) {
    return QColor::fromRgbF(float((value >> 16) & 0xFF) / 255.f, float((value >> 8) & 0xFF) / 255.f,
                            float(value & 0xFF) / 255.f, float(alpha));
}

void ThemePreset::resetForTesting() {
    current().reset();
}

} // namespace kestrove
