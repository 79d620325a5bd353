#include "Tools/Organize/SavedMoves.h"

#include "FileCore/NameKey.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <algorithm>

namespace kestrove::SavedMoves {

namespace {

std::optional<QList<MoveCommand>> read(bool* present) {
    const std::optional<QByteArray> data = UserDefaults::standard().dataValue(settingKey);
    *present = data.has_value();
    if (!data) return QList<MoveCommand>();
    return MoveCommand::decodeList(*data);
}

void store(const QList<MoveCommand>& commands) {
    UserDefaults& defaults = UserDefaults::standard();
    // A stored list that can't be read is set aside, not written over.
    bool present = false;
    if (!read(&present) && present) {
        const std::optional<QByteArray> old = defaults.dataValue(settingKey);
        defaults.setData(settingKey + QStringLiteral(".corrupt-") +
                             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                         old.value_or(QByteArray()));
    }
    defaults.setData(settingKey, MoveCommand::encodeList(commands));
    // Filling tidies the list of menus: go over a copy.
    const QList<QPointer<QMenu>> held = menus();
    for (const QPointer<QMenu>& menu : held)
        if (menu) fill(menu);
    Q_EMIT notifier().changed();
}

} // namespace

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

QList<MoveCommand> all() {
    bool present = false;
    return read(&present).value_or(QList<MoveCommand>());
}

void save(const MoveCommand& command) {
    QList<MoveCommand> list = all();
    list.removeIf([&](const MoveCommand& stored) {
        return stored.id == command.id || stored.name.compare(command.name, Qt::CaseInsensitive) == 0;
    });
    list.append(command);
    std::stable_sort(list.begin(), list.end(), [](const MoveCommand& a, const MoveCommand& b) {
        return NameKey(a.name) < NameKey(b.name);
    });
    store(list);
}

void remove(const QUuid& id) {
    QList<MoveCommand> list = all();
    list.removeIf([&](const MoveCommand& stored) { return stored.id == id; });
    store(list);
}

QList<QPointer<QMenu>>& menus() {
    static QList<QPointer<QMenu>> held;
    return held;
}

void fill(QMenu* menu) {
    QList<QPointer<QMenu>>& held = menus();
    held.removeIf([](const QPointer<QMenu>& each) { return each.isNull(); });
    if (!held.contains(menu)) held.append(menu);
    menu->clear();
    menu->setToolTipsVisible(true);
    const QList<MoveCommand> list = all();
    if (list.isEmpty()) {
        menu->addAction(L("None saved yet"))->setEnabled(false);
        return;
    }
    for (const MoveCommand& command : list) {
        // Its name as typed, its control and direction characters as marks;
        // a literal "&" is doubled, or it would mark a mnemonic.
        QAction* item =
            menu->addAction(DisplayName::visible(command.name).replace(u'&', QStringLiteral("&&")));
        item->setObjectName(QStringLiteral("SavedMove"));
        item->setToolTip(DisplayName::tip(command.lines().join(u'\n')));
        // The item carries its command; it opens the page with it.
        QObject::connect(item, &QAction::triggered, menu, [command] { MoveByRule::show(command); });
    }
}

} // namespace kestrove::SavedMoves
