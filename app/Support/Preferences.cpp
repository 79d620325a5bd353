/*
 * Keeps the general settings in the shared UserDefaults store and hands them out as typed values.
 * The first call of Preferences::shared() registers the defaults; after that the getters ask the
 * store each time and keep no copy of their own. View modes and sort keys are stored as text, and
 * text that names none of them falls back to a fixed choice. Some setters also post
 * preferencesChanged, others only store. The counted texts of LN() are formed here too and are
 * independent of the store.
 */
#include "Support/Preferences.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <algorithm>
#include <limits>

namespace kestrove {

QString LN(const char* one, const char* many, qint64 n) {
    // The lookup takes the count as an int, so -5 is looked up as 0 and anything above 2147483647
    // as that number. The English fallback at the end still writes n itself.
    const int count = int(std::clamp<qint64>(n, 0, std::numeric_limits<int>::max()));
    const QString translated = QCoreApplication::translate("Kestrove", many, nullptr, count);
    // Without a translation the key comes back with its "%n" filled in.
    QString untranslated = QString::fromUtf8(many);
    untranslated.replace(QStringLiteral("%n"), QString::number(count));
    // With "%n items" and 1234, a missing translation gives "1234 items" on both sides, so the
    // English form follows and an English locale writes "1,234 items". With 1, both sides read "1
    // items", and the fallback then picks the singular.
    if (translated != untranslated) return translated;
    QString english = QString::fromUtf8(n == 1 ? one : many);
    return english.replace(QStringLiteral("%n"), QLocale().toString(n));
}

namespace {

// These are the names the values are stored under. After renaming one, a value stored under the
// old name is no longer found.
const QString kShowHidden = QStringLiteral("ShowHidden");
const QString kFoldersFirst = QStringLiteral("FoldersFirst");
const QString kShowExtensions = QStringLiteral("ShowExtensions");
const QString kWarnExtension = QStringLiteral("WarnBeforeExtensionChange");
const QString kWarnEmptyTrash = QStringLiteral("WarnBeforeEmptyTrash");
const QString kNewWindowFolder = QStringLiteral("NewWindowFolder");
const QString kTerminalApp = QStringLiteral("TerminalApp");
const QString kSortKey = QStringLiteral("SortKey");
const QString kSortAscending = QStringLiteral("SortAscending");
const QString kViewMode = QStringLiteral("ViewMode");
const QString kSpringLoadingDelay = QStringLiteral("SpringLoadingDelay");
const QString kShowPathBar = QStringLiteral("ShowPathBar");
const QString kShowStatusBar = QStringLiteral("ShowStatusBar");
const QString kShowInspector = QStringLiteral("ShowInspector");
// The terminal "Open in Terminal" starts: Debian's choice of terminal emulator.
const QString defaultTerminal = QStringLiteral("x-terminal-emulator");

UserDefaults& d() {
    return UserDefaults::standard();
}

// The value is stored before the notification goes out, so an observer that reads the setting in
// response gets the new one. It posts even when the value is the same as before.
void setPosting(const QString& key, bool value) {
    d().setValue(key, value);
    NotificationCenter::shared().post(Preferences::preferencesChanged);
}

} // namespace

QString toString(ViewMode mode) {
    switch (mode) {
    case ViewMode::icons: return QStringLiteral("icons");
    case ViewMode::list: return QStringLiteral("list");
    case ViewMode::columns: return QStringLiteral("columns");
    case ViewMode::gallery: return QStringLiteral("gallery");
    case ViewMode::sizeMap: return QStringLiteral("sizeMap");
    case ViewMode::mosaic: return QStringLiteral("mosaic");
    }
    // Reached only by a value outside the enum. The switch has no default case, so a compiler can
    // warn when a new mode lacks its text.
    return QStringLiteral("list");
}

// Compares with what toString() gives for each mode, so the texts are written down in one place. A
// mode left out of allViewModes could be stored but not read back.
std::optional<ViewMode> viewModeFromString(QStringView text) {
    for (ViewMode mode : allViewModes)
        if (text == toString(mode)) return mode;
    return std::nullopt;
}

Preferences& Preferences::shared() {
    // Built on the first call, and once even when several threads arrive together.
    static Preferences instance;
    return instance;
}

Preferences::Preferences() {
    registerDefaults();
}

void Preferences::registerDefaults() {
    // The setting is text while the home path is in the file system's encoding, so it is decoded
    // here and newWindowFolder() encodes it again.
    d().registerDefaults({
        {kShowHidden, false},
        {kFoldersFirst, true},
        {kShowExtensions, true},
        {kWarnExtension, true},
        {kWarnEmptyTrash, true},
        {kNewWindowFolder, FileName::decode(SupportPaths::home())},
        {kTerminalApp, defaultTerminal},
        {kSortKey, QStringLiteral("name")},
        {kSortAscending, true},
        {kViewMode, QStringLiteral("list")},
        {kSpringLoadingDelay, 0.6},
        {kShowPathBar, true},
        {kShowStatusBar, true},
        {kShowInspector, false},
    });
}

bool Preferences::showHidden() const { return d().boolValue(kShowHidden); }
void Preferences::setShowHidden(bool value) { setPosting(kShowHidden, value); }
// The fallback repeats the registered default, so a change to one needs the same change to the
// other.
bool Preferences::showPathBar() const { return d().boolValue(kShowPathBar, true); }
void Preferences::setShowPathBar(bool value) { setPosting(kShowPathBar, value); }
bool Preferences::showStatusBar() const { return d().boolValue(kShowStatusBar, true); }
void Preferences::setShowStatusBar(bool value) { setPosting(kShowStatusBar, value); }
bool Preferences::showInspector() const { return d().boolValue(kShowInspector); }
// Stores without posting, so observers of preferencesChanged don't hear of it.
void Preferences::setShowInspector(bool value) { d().setValue(kShowInspector, value); }

ViewMode Preferences::viewMode() const {
    return viewModeFromString(d().stringValue(kViewMode)).value_or(ViewMode::list);
}

void Preferences::setViewMode(ViewMode mode) { d().setValue(kViewMode, toString(mode)); }

// The three parts are read separately, so an unknown sort key becomes name while the stored
// direction and folder setting still apply.
FileSortOrder Preferences::defaultSortOrder() const {
    FileSortOrder order;
    order.key = sortKeyFromString(d().stringValue(kSortKey)).value_or(SortKey::name);
    order.ascending = d().boolValue(kSortAscending, true);
    order.foldersFirst = foldersFirst();
    return order;
}

bool Preferences::foldersFirst() const { return d().boolValue(kFoldersFirst, true); }
bool Preferences::showExtensions() const { return d().boolValue(kShowExtensions, true); }
bool Preferences::warnBeforeExtensionChange() const { return d().boolValue(kWarnExtension, true); }
bool Preferences::warnBeforeEmptyTrash() const { return d().boolValue(kWarnEmptyTrash, true); }

QUrl Preferences::newWindowFolder() const {
    const QString path = d().stringValue(kNewWindowFolder);
    if (path.isEmpty()) return FileUrl::fromPath(SupportPaths::home(), true);
    return FileUrl::fromPath(FileName::encode(path), true);
}

QString Preferences::terminalApp() const {
    // A stored empty text counts as no choice, so the caller gets a name that isn't empty.
    const QString app = d().stringValue(kTerminalApp);
    return app.isEmpty() ? defaultTerminal : app;
}

double Preferences::springLoadingDelay() const { return d().doubleValue(kSpringLoadingDelay, 0); }

// The stored value's type decides and nothing is converted: the text "true" or the number 1 gives
// the fallback.
bool Preferences::boolForKey(const QString& key, bool fallback) {
    const QJsonValue value = d().storedValue(key);
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace kestrove
