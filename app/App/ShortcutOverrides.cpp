#include "App/ShortcutOverrides.h"

#include "App/CommandRouter.h"
#include "Browser/Window/BrowserWindowController.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMainWindow>
#include <QSet>

namespace kestrove::ShortcutOverrides {

namespace {

// The control and function-key characters of the keys that type no text.
struct Special {
    int key;
    char32_t character;
};

// Searched in both directions, by key and by character, so neither may stand twice. None of the
// characters may lie in U+F704 … U+F726 either, because the function keys take that range by
// arithmetic.
constexpr Special specials[] = {
    {Qt::Key_Backspace, 0x0008}, {Qt::Key_Tab, 0x0009},        {Qt::Key_Return, 0x000D},
    {Qt::Key_Enter, 0x0003},     {Qt::Key_Escape, 0x001B},     {Qt::Key_Up, 0xF700},
    {Qt::Key_Down, 0xF701},      {Qt::Key_Left, 0xF702},       {Qt::Key_Right, 0xF703},
    {Qt::Key_Insert, 0xF727},    {Qt::Key_Delete, 0xF728},     {Qt::Key_Home, 0xF729},
    {Qt::Key_End, 0xF72B},       {Qt::Key_PageUp, 0xF72C},     {Qt::Key_PageDown, 0xF72D},
    {Qt::Key_Print, 0xF72E},     {Qt::Key_ScrollLock, 0xF72F}, {Qt::Key_Pause, 0xF730},
    {Qt::Key_SysReq, 0xF731},    {Qt::Key_Clear, 0xF739},      {Qt::Key_Menu, 0xF735},
    {Qt::Key_Help, 0xF746},
};
// F1 … F35 are U+F704 … U+F726.
constexpr char32_t firstFunctionCharacter = 0xF704;

// The order is the one in which encode writes the characters; decode accepts them in any order.
constexpr std::pair<QChar, Qt::KeyboardModifier> modifierCharacters[] = {{u'^', Qt::MetaModifier},
                                                                         {u'~', Qt::AltModifier},
                                                                         {u'$', Qt::ShiftModifier},
                                                                         {u'@', Qt::ControlModifier}};


// Whether a stored value can be read as a dictionary of strings.
bool readable(const QJsonValue& value) {
    // A missing value is no object and so not readable, while an empty object is.
    if (!value.isObject()) return false;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().isString()) return false;
    return true;
}

} // namespace

Store stored() {
    const QJsonValue value = UserDefaults::standard().storedValue(key);
    if (!readable(value)) return {};
    Store overrides;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        overrides.insert(it.key(), it.value().toString());
    return overrides;
}

bool store(const Store& overrides) {
    UserDefaults& defaults = UserDefaults::standard();
    const QJsonValue old = defaults.storedValue(key);
    // A missing value needs no copy. For an unreadable one the copy must succeed first: returning
    // here leaves the old value in its place.
    if (!old.isUndefined() && !readable(old)) {
        const QString aside = key + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (!defaults.setValue(aside, old)) return false;
    }
    QJsonObject object;
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        object.insert(it.key(), it.value());
    return defaults.setValue(key, object);
}

// Ctrl and Shift with "s" give "$@s", whichever was pressed first, so one chord has one text.
QString encode(const QString& keyText, Qt::KeyboardModifiers modifiers) {
    QString value;
    for (const auto& [character, flag] : modifierCharacters)
        if (modifiers.testFlag(flag)) value += character;
    return value + keyText;
}

std::pair<QString, Qt::KeyboardModifiers> decode(const QString& value) {
    QString rest = value;
    Qt::KeyboardModifiers modifiers;
    // The last character is never taken as a modifier, so the key survives: "$@s" gives Shift,
    // Ctrl and "s". A key outside the basic plane also has two code units, but its first one
    // matches no modifier and ends the loop.
    while (rest.size() >= 2) {
        bool found = false;
        for (const auto& [character, flag] : modifierCharacters)
            if (rest.front() == character) {
                modifiers |= flag;
                found = true;
            }
        if (!found) break;
        rest.remove(0, 1);
    }
    return {rest, modifiers};
}

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

std::optional<QString> keyText(int key) {
    // Qt reports Shift+Tab as a key of its own. It is stored as Tab, and the Shift comes from the
    // modifiers.
    if (key == Qt::Key_Backtab) key = Qt::Key_Tab;
    for (const Special& special : specials)
        if (special.key == key) return QString::fromUcs4(&special.character, 1);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // F12 is eleven after F1, so it becomes U+F704 + 11 = U+F70F.
        const char32_t c = firstFunctionCharacter + char32_t(key - Qt::Key_F1);
        return QString::fromUcs4(&c, 1);
    }
    // Below 0x01000000 Qt's key codes are Unicode characters, and from there on they are keys
    // without text. Space (0x20) is the lowest that passes.
    if (isModifierKey(key) || key <= 0x20 - 1 || key >= 0x01000000 || key == Qt::Key_unknown)
        return std::nullopt;
    const char32_t c = QChar::toLower(char32_t(key));
    return QString::fromUcs4(&c, 1);
}

std::optional<Qt::Key> keyFromText(const QString& text) {
    // Counted in whole code points, so a character stored as a surrogate pair is still a single
    // key.
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() != 1) return std::nullopt;
    const char32_t c = scalars.front();
    if (c == 0x7F) return Qt::Key_Backspace; // the Delete key's own character
    // Has to come before the range tests below, which would refuse these same characters.
    for (const Special& special : specials)
        if (special.character == c) return Qt::Key(special.key);
    if (c >= firstFunctionCharacter && c < firstFunctionCharacter + 35)
        return Qt::Key(Qt::Key_F1 + int(c - firstFunctionCharacter));
    if (c < 0x20 || (c >= 0xF700 && c <= 0xF8FF)) return std::nullopt;
    // Undoes the lower case of keyText, since Qt numbers letter keys by their capitals: "s" gives
    // Qt::Key_S.
    return Qt::Key(QChar::toUpper(c));
}

std::optional<QString> encode(const QKeySequence& sequence) {
    // An empty text is a valid result meaning "no key", unlike nullopt, which means the sequence
    // can't be stored.
    if (sequence.isEmpty()) return QString();
    if (sequence.count() != 1) return std::nullopt;
    const QKeyCombination combination = sequence[0];
    const std::optional<QString> text = keyText(combination.key());
    if (!text) return std::nullopt;
    // The mask drops flags such as the keypad's, which have no modifier character.
    return encode(*text, combination.keyboardModifiers() & shortcutModifiers);
}

std::optional<QKeySequence> keySequence(const QString& value) {
    if (value.isEmpty()) return QKeySequence();
    const auto [text, modifiers] = decode(value);
    const std::optional<Qt::Key> key = keyFromText(text);
    if (!key) return std::nullopt;
    return QKeySequence(QKeyCombination(modifiers, *key));
}

MainMenu::Overrides menuOverrides() {
    MainMenu::Overrides overrides;
    const Store all = stored();
    // An empty text yields an empty sequence and is kept, so it takes the command's key away; an
    // unknown key is skipped and leaves the profile's key.
    for (auto it = all.begin(); it != all.end(); ++it)
        if (const std::optional<QKeySequence> sequence = keySequence(it.value()))
            overrides.insert(it.key(), *sequence);
    return overrides;
}

void install() {
    struct Stored final : MainMenu::OverrideSource {
        MainMenu::Overrides overrides() override { return menuOverrides(); }
    };
    // Static because the menu is handed a pointer to it and asks it again later.
    static Stored stored;
    MainMenu::setOverrideSource(&stored);
}

void rebuildMenus() {
    // Tabs share their window and its menu bar.
    QSet<QMainWindow*> done;
    for (BrowserWindowController* controller : BrowserWindowController::all()) {
        QMainWindow* window = controller->window();
        if (!window || done.contains(window)) continue;
        done.insert(window);
        CommandRouter::shared().replaceMenuBar(window);
    }
}

bool resetAll() {
    // The menus are rebuilt even when the write failed, and then show what is still stored.
    const bool stored = store({});
    rebuildMenus();
    return stored;
}

} // namespace kestrove::ShortcutOverrides
