#include "Support/KeyboardProfile.h"

#include "platform/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QSet>

namespace kestrove {

namespace {

const QString profileKey = QStringLiteral("KeyboardProfile");
constexpr Qt::KeyboardModifiers counted = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
// The design's Shift-Control-Command: Command is Ctrl here, Control is Meta.
constexpr Qt::KeyboardModifiers shiftControlCommand = Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier;

QKeySequence keys(Qt::KeyboardModifiers modifiers, Qt::Key key) {
    return QKeySequence(QKeyCombination(modifiers, key));
}

} // namespace

QString toString(KeyboardProfile profile) {
    switch (profile) {
    case KeyboardProfile::finder: return QStringLiteral("finder");
    case KeyboardProfile::explorer: return QStringLiteral("explorer");
    case KeyboardProfile::commander: return QStringLiteral("commander");
    }
    return QStringLiteral("finder");
}

std::optional<KeyboardProfile> keyboardProfileFromString(QStringView text) {
    for (KeyboardProfile p : allKeyboardProfiles)
        if (text == toString(p)) return p;
    return std::nullopt;
}

namespace KeyboardProfiles {

KeyboardProfile current() {
    return keyboardProfileFromString(UserDefaults::standard().stringValue(profileKey)).value_or(KeyboardProfile::finder);
}

void setCurrent(KeyboardProfile profile) {
    UserDefaults::standard().setValue(profileKey, toString(profile));
}

QHash<QString, QKeySequence> menuKeys(KeyboardProfile profile) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    switch (profile) {
    case KeyboardProfile::finder: return {};
    case KeyboardProfile::explorer:
        return {
            {QStringLiteral("copyToOtherPane:"), keys(shiftControlCommand, Qt::Key_C)},
            {QStringLiteral("moveToOtherPane:"), keys(shiftControlCommand, Qt::Key_M)},
            {QStringLiteral("renameSelection:"), keys(none, Qt::Key_F2)},
            {QStringLiteral("reloadFolder:"), keys(none, Qt::Key_F5)},
            {QStringLiteral("focusSearch:"), keys(none, Qt::Key_F3)},
            {QStringLiteral("getInfo:"), keys(Qt::AltModifier, Qt::Key_Return)},
            {QStringLiteral("goBack:"), keys(Qt::AltModifier, Qt::Key_Left)},
            {QStringLiteral("goForward:"), keys(Qt::AltModifier, Qt::Key_Right)},
            {QStringLiteral("goUp:"), keys(Qt::AltModifier, Qt::Key_Up)},
        };
    case KeyboardProfile::commander:
        return {
            {QStringLiteral("quickLook:"), keys(none, Qt::Key_F3)},
            {QStringLiteral("openSelection:"), keys(none, Qt::Key_F4)},
            {QStringLiteral("copyToOtherPane:"), keys(none, Qt::Key_F5)},
            {QStringLiteral("moveToOtherPane:"), keys(none, Qt::Key_F6)},
            {QStringLiteral("renameSelection:"), keys(Qt::ShiftModifier, Qt::Key_F6)},
            {QStringLiteral("newFolder:"), keys(none, Qt::Key_F7)},
            {QStringLiteral("focusSearch:"), keys(Qt::AltModifier, Qt::Key_F7)},
            {QStringLiteral("moveToTrash:"), keys(none, Qt::Key_F8)},
            {QStringLiteral("deleteImmediately:"), keys(Qt::ShiftModifier, Qt::Key_F8)},
            {QStringLiteral("reloadFolder:"), keys(Qt::MetaModifier, Qt::Key_R)},
            {QStringLiteral("getInfo:"), keys(Qt::AltModifier, Qt::Key_Return)},
        };
    }
    return {};
}

void apply(KeyboardProfile profile, const QList<QAction*>& actions) {
    const QHash<QString, QKeySequence> table = menuKeys(profile);
    if (table.isEmpty()) return;
    QSet<QKeySequence> claimed;
    for (const QKeySequence& k : table) claimed.insert(k);
    for (QAction* action : actions) {
        if (QMenu* submenu = action->menu()) {
            apply(profile, submenu->actions());
            continue;
        }
        if (auto it = table.constFind(action->objectName()); it != table.constEnd()) {
            action->setShortcut(*it);
        } else if (!action->shortcut().isEmpty() && claimed.contains(action->shortcut())) {
            action->setShortcut({});
        }
    }
}

std::optional<Action> action(KeyboardProfile profile, int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods = modifiers & counted;
    const bool plain = mods == Qt::NoModifier;
    if (mods == shiftControlCommand) {
        if (key == Qt::Key_C) return Action::copyToOtherPane;
        if (key == Qt::Key_M) return Action::moveToOtherPane;
    }
    switch (profile) {
    case KeyboardProfile::finder:
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) return Action::rename;
        return std::nullopt;
    case KeyboardProfile::explorer:
        if (key == Qt::Key_Return) return plain ? std::optional(Action::open) : std::nullopt;
        if (key == Qt::Key_Backspace) return plain ? std::optional(Action::back) : std::nullopt;
        break;
    case KeyboardProfile::commander:
        if (key == Qt::Key_Return) return plain ? std::optional(Action::open) : std::nullopt;
        if (key == Qt::Key_Tab) return plain ? std::optional(Action::nextPane) : std::nullopt;
        if (key == Qt::Key_Backspace) return plain ? std::optional(Action::up) : std::nullopt;
        break;
    }
    if (key == Qt::Key_Enter) return plain ? std::optional(Action::open) : std::nullopt;
    if (key == Qt::Key_Delete) {
        if (plain) return Action::trash;
        if (mods == Qt::ShiftModifier) return Action::deleteImmediately;
    }
    return std::nullopt;
}

} // namespace KeyboardProfiles
} // namespace kestrove
