/*
 * Turns the stored JSON into workspaces and back, records the open windows in that list, and hands
 * a chosen workspace to `WorkspaceTabs::open`. A change reads the list with `all`, alters the copy
 * and writes it back with `setAll`, which posts the notification. The submenu, the sidebar hooks
 * and the key command end in the same functions, and those taking an index check it against a
 * fresh read, because the list may have changed since a menu or row was built. The list is not
 * cached between calls.
 */
#include "App/Workspaces.h"

#include "App/CommandRouter.h"
#include "App/WorkspaceTabs.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/Modal.h"
#include "Sidebar/SidebarServices.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QDateTime>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QSet>

namespace kestrove {

namespace Workspaces {

namespace {

// Not owned: whoever sets it keeps it alive until it is set back to null, which brings the
// standard settings back.
UserDefaults* testStore = nullptr;

// An empty array gives an empty list, which is a valid window; none means a wrong shape. A single
// entry that is not a string rejects the whole list, since dropping it would shift the later paths
// against their tab records.
std::optional<QStringList> strings(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList result;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return std::nullopt;
        result.append(entry.toString());
    }
    return result;
}

// One stored workspace; none when "name" or "windows" is missing or of
// another shape, or "tabs" is neither missing, null nor arrays of objects.
std::optional<Workspace> workspace(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    if (!object.value(QStringLiteral("name")).isString()) return std::nullopt;
    Workspace result;
    result.name = object.value(QStringLiteral("name")).toString();
    const QJsonValue windows = object.value(QStringLiteral("windows"));
    if (!windows.isArray()) return std::nullopt;
    for (const QJsonValue& window : windows.toArray()) {
        const std::optional<QStringList> paths = strings(window);
        if (!paths) return std::nullopt;
        result.windows.append(*paths);
    }
    const QJsonValue tabs = object.value(QStringLiteral("tabs"));
    // `tabs` stays unset here, which differs from an empty array: `encode` writes the key only
    // when it is set, so a workspace without records is stored again without them.
    if (tabs.isUndefined() || tabs.isNull()) return result;
    if (!tabs.isArray()) return std::nullopt;
    QList<QList<Tab>> records;
    for (const QJsonValue& window : tabs.toArray()) {
        if (!window.isArray()) return std::nullopt;
        QList<Tab> list;
        for (const QJsonValue& tab : window.toArray()) {
            if (!tab.isObject()) return std::nullopt;
            // The object is taken whole without looking at its keys, so keys this code does not
            // know survive the next save.
            list.append(tab.toObject());
        }
        records.append(list);
    }
    result.tabs = records;
    return result;
}

bool validIndex(int index, const QList<Workspace>& list) {
    return index >= 0 && index < list.size();
}

// A name field for the question.
std::optional<QString> askInAlert(const Question& question) {
    PaneAlert alert;
    alert.messageText = question.message;
    alert.informativeText = question.informative;
    auto* field = new QLineEdit(question.text);
    field->setObjectName(QStringLiteral("WorkspaceName"));
    field->setPlaceholderText(question.placeholder);
    field->setFixedSize(240, 24);
    alert.accessoryView = field;
    alert.addButton(question.button);
    alert.addButton(QStringLiteral("Cancel"));
    alert.layout();
    field->setFocus();
    // The alert runs its own event loop, in which the field could be destroyed. The guarded
    // pointer then turns null, and the answer counts as Cancel.
    const QPointer<QLineEdit> kept = field;
    if (alert.runModal() != PaneAlert::firstButton || !kept) return std::nullopt;
    return kept->text();
}

Asker* standInAsker = nullptr;

std::optional<QString> askFor(const Question& question) {
    return standInAsker ? standInAsker->ask(question) : askInAlert(question);
}

// Spaces, tabs and the other space characters, but not line breaks.
bool isBlank(QChar c) {
    // `QChar::isSpace` is true for these line and page breaks too, so they have to be ruled out
    // before it is asked.
    if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x0B) ||
        c == QChar(0x0C) || c == QChar(0x85))
        return false;
    return c.isSpace();
}

// For a space, a tab, "Work" and a space, `begin` stops at 2 and `end` at 6, leaving the four
// letters. In a text of blanks alone `begin` runs up to `end` and the result is empty, which
// `rename` takes as no name.
QString trimmedOfBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Menu titles show "&" as it is, and a name's control and direction
// characters as marks.
QString menuTitle(const QString& name) {
    // Qt reads a single "&" in a menu title as the mark of a mnemonic, so "A & B" has to be passed
    // as "A && B".
    return DisplayName::visible(name).replace(u'&', QStringLiteral("&&"));
}

} // namespace

Decoded decode(const QJsonValue& stored) {
    Decoded result;
    // A key that was never stored is an empty list, not damage. A stored null is damage, as it is
    // not an array.
    if (stored.isUndefined()) return result;
    if (!stored.isArray()) {
        result.damaged = true;
        return result;
    }
    for (const QJsonValue& entry : stored.toArray()) {
        // One unreadable entry does not cost the others. Indexes count the readable entries only:
        // of a stored A, an unreadable entry and B, B has index 1, and it keeps that index once
        // the list is written back.
        if (const std::optional<Workspace> w = workspace(entry))
            result.workspaces.append(*w);
        else
            result.damaged = true;
    }
    return result;
}

QJsonArray encode(const QList<Workspace>& workspaces) {
    QJsonArray array;
    for (const Workspace& w : workspaces) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), w.name);
        QJsonArray windows;
        for (const QStringList& paths : w.windows)
            windows.append(QJsonArray::fromStringList(paths));
        object.insert(QStringLiteral("windows"), windows);
        if (w.tabs) {
            QJsonArray tabs;
            for (const QList<Tab>& window : *w.tabs) {
                QJsonArray list;
                for (const Tab& tab : window)
                    list.append(tab);
                tabs.append(list);
            }
            object.insert(QStringLiteral("tabs"), tabs);
        }
        array.append(object);
    }
    return array;
}

// Reads and writes of the list both go through here, so a test store replaces the user's settings
// for all of them.
UserDefaults& store() {
    return testStore ? *testStore : UserDefaults::standard();
}

void setAskerForTesting(Asker* asker) {
    standInAsker = asker;
}

void setStoreForTesting(UserDefaults* defaults) {
    testStore = defaults;
}

QList<Workspace> all() {
    return decode(store().storedValue(key)).workspaces;
}

bool setAll(const QList<Workspace>& workspaces) {
    UserDefaults& defaults = store();
    // Read before anything is written, because this is the value that has to be put aside when
    // part of it cannot be decoded.
    const QJsonValue old = defaults.storedValue(key);
    if (decode(old).damaged) {
        // Kept for a look later rather than written over.
        QString aside = key + QStringLiteral(".corrupt-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // The stamp counts whole seconds, so a second copy within the same second would find its
        // name taken. It gets "-2", the next one "-3", and no earlier copy is overwritten.
        for (int n = 2; defaults.storedValue(aside).isUndefined() == false; ++n)
            aside = key + QStringLiteral(".corrupt-") +
                    QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-' +
                    QString::number(n);
        defaults.setValue(aside, old);
    }
    const bool written = defaults.setValue(key, encode(workspaces));
    // Posted after the write, so that an observer calling `all` reads the new list, and also when
    // `written` is false.
    NotificationCenter::shared().post(workspacesChanged);
    return written;
}

QList<QStringList> current() {
    QList<QStringList> result;
    // Controllers stand for tabs, and the tabs of one window share a host. Remembering the hosts
    // gives each window one entry, at the place of its first controller: three tabs in one window
    // and one in another give two lists, of three paths and one.
    QSet<TabHost*> seen;
    const QList<BrowserWindowController*> controllers = BrowserWindowController::all();
    for (BrowserWindowController* controller : controllers) {
        TabHost* host = controller->host();
        if (!host || seen.contains(host)) continue;
        seen.insert(host);
        QStringList window;
        for (BrowserWindowController* tab : host->tabs())
            if (controllers.contains(tab) && tab->folder())
                window.append(FileName::decode(FileUrl::path(tab->folder()->session().localURL())));
        // Appended even when no tab passed the test above, so the list has one entry for each
        // host.
        result.append(window);
    }
    return result;
}

void saveCurrent() {
    Question question;
    question.message = L("Save these windows as a workspace");
    question.informative =
        L("Its windows and tabs reopen together, with their split panes, terminal drawers, open pages and "
          "tab names, from the sidebar's Workspaces, the Start page, or Window › Workspaces (Meta+Alt+1…9).");
    question.placeholder = L("Workspace name");
    question.button = L("Save");
    const std::optional<QString> name = askFor(question);
    // Taken as typed: a name of spaces alone is a name.
    if (!name || name->isEmpty()) return;
    save(*name);
}

// The new entry goes to the end, so later ones move up: saving "Work" again when it is the first
// of three makes it index 2 and the others 0 and 1. Names are compared exactly, so "work" is a
// different workspace.
void save(const QString& name) {
    QList<Workspace> list = all();
    list.removeIf([&](const Workspace& w) { return w.name == name; });
    list.append(Workspace{name, current(), WorkspaceTabs::capture()});
    setAll(list);
}

void update(int index) {
    QList<Workspace> list = all();
    if (!validIndex(index, list)) return;
    // Folders and tab records are replaced together because they are matched by position; new
    // folders beside old records would describe different tabs.
    list[index].windows = current();
    list[index].tabs = WorkspaceTabs::capture();
    setAll(list);
}

void rename(int index) {
    const QList<Workspace> list = all();
    if (!validIndex(index, list)) return;
    Question question;
    // The name is shown as it is, so the message is not looked up.
    question.message = QStringLiteral("Rename “") + list[index].name + QStringLiteral("”");
    question.text = list[index].name;
    question.button = L("Rename");
    // The question can stay open for a while, so the other `rename` reads the list again and
    // checks the index anew instead of using this copy.
    if (const std::optional<QString> text = askFor(question)) rename(index, *text);
}

void rename(int index, const QString& text) {
    QList<Workspace> list = all();
    if (!validIndex(index, list)) return;
    const QString name = trimmedOfBlanks(text);
    if (name.isEmpty()) return;
    list[index].name = name;
    setAll(list);
}

void remove(int index) {
    QList<Workspace> list = all();
    if (!validIndex(index, list)) return;
    list.removeAt(index);
    setAll(list);
}

QString summary(const Workspace& workspace) {
    QStringList names;
    for (const QStringList& window : workspace.windows)
        for (const QString& path : window) {
            QString name = path;
            // "/home/a/Docs/" becomes "/home/a/Docs" here and "Docs" below. The size checks keep
            // the root folder as "/" instead of an empty name.
            while (name.size() > 1 && name.endsWith(u'/'))
                name.chop(1);
            const qsizetype slash = name.lastIndexOf(u'/');
            if (slash >= 0 && name.size() > 1) name = name.mid(slash + 1);
            // Compared by last name only, so "/a/Docs" and "/b/Docs" are listed once, as "Docs".
            if (!names.contains(name)) names.append(name);
        }
    const qsizetype count = workspace.windows.size();
    return L("%1 · %2", LN("%n window", "%n windows", count), names.mid(0, 3).join(QStringLiteral(", ")));
}

void open(const Workspace& workspace) {
    // The check for an empty list belongs in the callback, as the folders are looked up off the
    // main thread first. It covers a workspace whose folders are all gone, which would otherwise
    // leave no browser window.
    WorkspaceTabs::open(workspace, [] {
        if (BrowserWindowController::all().isEmpty())
            BrowserWindowController::open(Preferences::shared().newWindowFolder());
    });
}

void open(int index) {
    const QList<Workspace> list = all();
    if (validIndex(index, list)) open(list[index]);
}

void fillMenu(QMenu* menu) {
    menu->clear();
    // Decoded here instead of through `all`, which drops the `damaged` flag needed for the note.
    const Decoded decoded = decode(store().storedValue(key));
    const QList<Workspace>& list = decoded.workspaces;
    if (decoded.damaged) {
        // Said, not hidden: the next save keeps the unread value aside.
        QAction* note = menu->addAction(L("Some saved workspaces could not be read"));
        note->setObjectName(QStringLiteral("workspacesLeftOut"));
        note->setEnabled(false);
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Qt shows what follows a tab character in the shortcut column. Index 0 gets the key for 1
        // and index 8 the key for 9; from the tenth workspace on there is no key.
        QString title = menuTitle(list[i].name);
        // The keys belong to the window's own hidden items; here they are only shown.
        if (i < 9)
            title += u'\t' + QKeySequence(Qt::META | Qt::ALT | Qt::Key(Qt::Key_1 + int(i)))
                                 .toString(QKeySequence::NativeText);
        QAction* item = menu->addAction(title);
        item->setObjectName(QStringLiteral("openWorkspace"));
        item->setData(int(i));
        // The item holds a position, not a workspace, so it is right only for the list the menu
        // was filled from. Refilling at each opening keeps the two in step.
        QObject::connect(item, &QAction::triggered, menu, [i] { open(int(i)); });
    }
    if (!menu->isEmpty()) menu->addSeparator();
    QAction* saving = menu->addAction(L("Save Windows as Workspace…"));
    saving->setObjectName(QStringLiteral("saveWorkspace"));
    QObject::connect(saving, &QAction::triggered, menu, [] { saveCurrent(); });
    // Without a readable workspace there is nothing to delete, so the submenu is left out; saving
    // stays available.
    if (list.isEmpty()) return;
    QMenu* deleting = menu->addMenu(L("Delete Workspace"));
    deleting->setObjectName(QStringLiteral("deleteWorkspace"));
    for (qsizetype i = 0; i < list.size(); ++i) {
        QAction* item = deleting->addAction(menuTitle(list[i].name));
        item->setData(int(i));
        QObject::connect(item, &QAction::triggered, menu, [i] { remove(int(i)); });
    }
}

void install() {
    CommandRouter::shared().setLiveMenuProvider(QStringLiteral("workspaces"), fillMenu);
    struct Rows final : SidebarWorkspaces {
        QStringList names() override {
            QStringList names;
            for (const Workspace& w : all())
                names.append(w.name);
            return names;
        }
        QString summary(int index) override {
            const QList<Workspace> list = all();
            return index >= 0 && index < list.size() ? Workspaces::summary(list.at(index)) : QString();
        }
        // The qualified name is needed in these overrides: a plain `open(index)` would find the
        // member itself and call it without end.
        void open(int index) override { Workspaces::open(index); }
        void update(int index) override { Workspaces::update(index); }
        void rename(int index) override { Workspaces::rename(index); }
        void remove(int index) override { Workspaces::remove(index); }
        void saveCurrent() override { Workspaces::saveCurrent(); }
    };
    // Static because the sidebar services keep its address after `install` has returned.
    static Rows rows;
    SidebarServices::application().workspaces = &rows;
}

} // namespace Workspaces

WorkspaceCommands& WorkspaceCommands::shared() {
    static WorkspaceCommands commands;
    return commands;
}

bool WorkspaceCommands::respondsTo(const QString& command) const {
    return command == u"openWorkspaceNumber:";
}

bool WorkspaceCommands::validate(const QString& command, QAction* item) {
    Q_UNUSED(item);
    if (!respondsTo(command)) return false;
    // A menu item's own data goes before the router's argument, so each item is checked for its
    // own workspace. With three stored, 0 to 2 are accepted and 3 is refused.
    const QVariant argument =
        item && item->data().isValid() ? item->data() : CommandRouter::shared().argument();
    const int index = argument.toInt();
    return index >= 0 && index < Workspaces::all().size();
}

void WorkspaceCommands::perform(const QString& command) {
    // No range check is needed here, since `Workspaces::open` ignores an index outside the list.
    if (respondsTo(command)) Workspaces::open(CommandRouter::shared().argument().toInt());
}

} // namespace kestrove
