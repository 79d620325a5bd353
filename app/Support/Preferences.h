#pragma once

#include "FileCore/FolderContents.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <array>
#include <optional>
#include <type_traits>

namespace kestrove {

// The six ways a pane shows its folder.
enum class ViewMode : uint8_t { icons, list, columns, gallery, sizeMap, mosaic };
inline constexpr std::array<ViewMode, 6> allViewModes = {ViewMode::icons,   ViewMode::list,    ViewMode::columns,
                                                         ViewMode::gallery, ViewMode::sizeMap, ViewMode::mosaic};
// Raw values "icons", "list", "columns", "gallery", "sizeMap", "mosaic".
QString toString(ViewMode mode);
// Exact match only (case counts); none otherwise.
std::optional<ViewMode> viewModeFromString(QStringView text);

// The application's general settings with their registered defaults. The
// shared object registers the defaults once per run (in memory only).
class Preferences {
public:
    static Preferences& shared();
    // Registers the fourteen defaults (in memory); the shared object does it once.
    static void registerDefaults();

    // Notification names.
    static inline const QString preferencesChanged = QStringLiteral("KestrovePreferencesChanged");
    static inline const QString smartFoldersChanged = QStringLiteral("KestroveSmartFoldersChanged");

    bool showHidden() const;
    void setShowHidden(bool value); // posts preferencesChanged
    bool showPathBar() const;
    void setShowPathBar(bool value); // posts preferencesChanged
    bool showStatusBar() const;
    void setShowStatusBar(bool value); // posts preferencesChanged
    bool showInspector() const;
    void setShowInspector(bool value);
    ViewMode viewMode() const; // list when unset or unknown
    void setViewMode(ViewMode mode);
    FileSortOrder defaultSortOrder() const;
    bool foldersFirst() const;
    bool showExtensions() const;
    bool warnBeforeExtensionChange() const;
    bool warnBeforeEmptyTrash() const;
    QUrl newWindowFolder() const; // the home folder when no path is stored
    QString terminalApp() const;
    double springLoadingDelay() const;

    // A Boolean of a key that is not registered: the stored value when it is
    // a Boolean, else `fallback`.
    static bool boolForKey(const QString& key, bool fallback);

private:
    Preferences();
};

// A user-visible text: looked up by its English text (the key and the
// fallback), then filled with the arguments ("%1", "%2", …).
inline QString L(const char* key) {
    return QCoreApplication::translate("Kestrove", key);
}
template <typename... Args> QString L(const char* key, const Args&... args) {
    // Several arguments are texts: a number there would be read as the
    // first one's field width ("1 of %2"). Write numbers with QString::number
    // or the locale.
    static_assert(sizeof...(Args) == 1 || (!std::is_arithmetic_v<Args> && ...),
                  "L() with several arguments takes texts only");
    return L(key).arg(args...);
}
// A text with a count, in the translator's plural forms: looked up by its
// English plural (`many`, holding "%n") with the count; without a
// translation, English's own forms (`one` for 1, else `many`). "%n" becomes
// the count written in the user's locale.
QString LN(const char* one, const char* many, qint64 n);

} // namespace kestrove
