/*
 * Keeps a stack of local files that the user gathers from different folders and later copies or
 * moves into one place. Menu commands find the active pane and pass it to the center, which owns
 * the stack, stores it as JSON in the user defaults and signals changes. A paste first drops items
 * that no longer exist, checking on a worker, then hands the rest to the operation center and
 * empties the stack when that reports back. A stack restored at launch gets its window buttons
 * only after start() is called.
 */
#include "Windows/FileStackUI.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Windows/StackButton.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <sys/stat.h>

namespace kestrove {

namespace {

QString shownName(const QUrl& url) {
    return FileName::displayText(FileUrl::lastComponent(url));
}

// Compares standardized paths rather than the URLs, so two spellings of a folder that standardize
// alike count as the same place.
bool samePlace(const QUrl& a, const QUrl& b) {
    return FileUrl::standardizedPath(FileUrl::path(a)) == FileUrl::standardizedPath(FileUrl::path(b));
}

// Server locations are not file URLs; only local items go on the stack.
bool isLocal(const QUrl& url) {
    return url.scheme() == u"file";
}

} // namespace

// --- FileStackCenter ---

FileStackCenter::FileStackCenter(OperationCenter& center, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_center(center), m_defaults(defaults) {
    // Data that isn't a JSON object, or that FileStack can't read, is ignored and the stack starts
    // out empty.
    if (const auto data = m_defaults.dataValue(QString::fromLatin1(key))) {
        const QJsonDocument json = QJsonDocument::fromJson(*data);
        if (const auto stack = FileStack::fromJson(json.object()); stack && json.isObject()) m_stack = *stack;
    }
    // Items deleted meanwhile leave; the shortened stack is written by the next save.
    if (!m_stack.isEmpty()) dropMissing([] {});
}

FileStackCenter& FileStackCenter::shared() {
    // Allocated once and owned by the application object, which deletes it as its child. A static
    // object with a parent would be destroyed a second time at exit. The application must exist
    // before the first call, or there is no parent.
    static FileStackCenter* center = new FileStackCenter(OperationCenter::shared(), UserDefaults::standard(),
                                                         QCoreApplication::instance());
    return *center;
}

void FileStackCenter::beep() {
    Q_EMIT refused();
    QApplication::beep();
}

void FileStackCenter::changed() {
    Q_EMIT stackChanged();
}

void FileStackCenter::save() {
    // A screenshot run never changes the user's stack.
    if (QCoreApplication::arguments().contains(QStringLiteral("--snapshot"))) return;
    // An empty stack is stored as no entry at all, so the next launch finds nothing to read.
    if (m_stack.isEmpty()) {
        m_defaults.remove(QString::fromLatin1(key));
        return;
    }
    m_defaults.setData(QString::fromLatin1(key),
                       QJsonDocument(m_stack.toJson()).toJson(QJsonDocument::Compact));
}

// Works on a copy of the items, checks them on a worker and then calls `then`, whether or not
// anything was missing. It changes the stack but doesn't save it; callers that need that must do
// it in `then`.
void FileStackCenter::dropMissing(std::function<void()> then) {
    const QList<QUrl> items = m_stack.items();
    WorkPools::run(
        WorkPools::forUrls(items), this,
        [items] {
            QSet<QUrl> missing;
            for (const QUrl& url : items) {
                if (!FileStatus::read(FileUrl::path(url), true)) missing.insert(url);
            }
            return missing;
        },
        [this, then = std::move(then)](const QSet<QUrl>& missing) {
            // The missing set is matched against the stack as it is now, so items added while the
            // worker ran are kept. The predicate answers whether an item still exists, and
            // listeners are told only if something left.
            if (!missing.isEmpty() &&
                m_stack.dropMissing([&](const QUrl& url) { return !missing.contains(url); }) > 0)
                changed();
            then();
        });
}

void FileStackCenter::start() {
    if (m_started) return;
    m_started = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A window opened later gets its button when the focus next changes, as long as the stack
        // holds something.
        connect(app, &QGuiApplication::focusWindowChanged, this, [this] {
            if (!m_stack.isEmpty()) installButtons();
        });
    }
    if (!m_stack.isEmpty()) installButtons();
}

// Runs again after each add and on focus changes, over windows that may already have a button, so
// it relies on install() being repeatable.
void FileStackCenter::installButtons() {
    for (BrowserWindowController* window : BrowserWindowController::all())
        StackButtonHost::install(window, *this);
}

bool FileStackCenter::buttonShown(BrowserWindowController* window) {
    if (!window || !window->window() || !window->window()->centralWidget()) return false;
    // isHidden() is true only for a widget hidden explicitly or not yet shown, so a button still
    // counts as shown while its whole window is hidden.
    for (auto* host :
         window->window()->centralWidget()->findChildren<StackButtonHost*>(Qt::FindDirectChildrenOnly))
        if (!host->isHidden()) return true;
    return false;
}

// Items that aren't local are left out silently as long as one local item remains: two local files
// and one on a server put two on the stack. Only when none remains is the call refused with a
// beep.
void FileStackCenter::add(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const QUrl& url : urls)
        if (isLocal(url)) files.append(url);
    if (files.isEmpty()) {
        beep();
        return;
    }
    m_stack.add(files);
    save();
    changed();
    installButtons();
}

void FileStackCenter::remove(const QUrl& url) {
    m_stack.remove(url);
    save();
    changed();
}

void FileStackCenter::clear() {
    m_stack.clear();
    save();
    changed();
}

void FileStackCenter::addSelection(FolderViewController* pane) {
    QList<QUrl> urls;
    // A pane showing a server folder leaves the list empty, so it is refused in the same way as an
    // empty selection.
    if (pane && !!isLocal(pane->folder())) urls = pane->selectedURLs();
    if (urls.isEmpty()) {
        beep();
        return;
    }
    add(urls);
}

void FileStackCenter::paste(FolderViewController* pane, bool move) {
    if (!pane) return;
    QPointer<FolderViewController> target(pane);
    // Where the pane puts new items: the folder its view shows (a column's), else its own.
    paste(pane->targetFolder(), move, [target](const QList<QUrl>& results) {
        if (target) target->select(results, true);
    });
}

// Returns before the work is done. pasteEnded is emitted when the paste is refused, when there is
// nothing to transfer, and when the transfer calls back.
void FileStackCenter::paste(const QUrl& destination, bool move,
                            std::function<void(const QList<QUrl>&)> select) {
    const qsizetype before = m_stack.count();
    dropMissing([this, before, destination, move, select = std::move(select)] {
        // dropMissing doesn't save, so a stack that shrank is written here. With five items before
        // and three left, the three are stored even if the paste is refused below.
        if (m_stack.count() != before) save();
        if (m_stack.isEmpty()) {
            beep();
            Q_EMIT pasteEnded();
            return;
        }
        const QList<QUrl> inside = m_stack.conflictsPastingInto(destination);
        // One folder that would land inside itself stops the whole paste. Nothing is transferred
        // and the stack stays as it is, so the user can take that item off and try again.
        if (!inside.isEmpty()) {
            m_center.alert(L("\u201C%1\u201D can't go inside itself.", shownName(inside.first())),
                           L("Take it off the stack, or paste into a folder that isn't inside it."));
            Q_EMIT pasteEnded();
            return;
        }
        // A snapshot of what this paste covers. Only these items are taken off at the end, so
        // files added during a long transfer stay on the stack.
        const QList<QUrl> remembered = m_stack.items();
        QList<QUrl> sources;
        // A move skips items already in the destination; a copy takes them all. Moving /a/x and
        // /b/y into /a transfers only /b/y, yet both leave the stack.
        for (const QUrl& url : remembered)
            if (!move || !samePlace(FileUrl::parent(url), destination)) sources.append(url);
        // Takes the center as an argument instead of capturing it, so the transfer's callback can
        // first check that it still exists.
        auto takeOff = [remembered](FileStackCenter& self) {
            for (const QUrl& url : remembered)
                self.m_stack.remove(url);
            self.save();
            self.changed();
        };
        if (sources.isEmpty()) {
            takeOff(*this);
            Q_EMIT pasteEnded();
            return;
        }
        QPointer<FileStackCenter> self(this);
        m_center.transfer(move ? OperationCenter::Mode::move : OperationCenter::Mode::copy, sources,
                          destination, std::nullopt, [self, takeOff, select](const QList<QUrl>& results) {
                              if (!self) return;
                              takeOff(*self);
                              Q_EMIT self->pasteEnded();
                              // The selection comes a little later, to give the pane time to list
                              // the new files. The timer is tied to the center and never fires if
                              // that is deleted first.
                              QTimer::singleShot(350, self.data(), [select, results] {
                                  if (select) select(results);
                              });
                          });
    });
}

// --- FileStackMenu ---

FileStackMenu::FileStackMenu(FileStackCenter& center) : m_center(center) {}

FileStackMenu& FileStackMenu::shared() {
    static FileStackMenu menu(FileStackCenter::shared());
    return menu;
}

// The ids are the same constants that respondsTo, validate and perform compare with, so a new
// command has to be added in all of them.
QList<CommandEntry> FileStackMenu::editMenuEntries() {
    const auto entry = [](const QString& id, const char* title, const QKeySequence& key) {
        CommandEntry e;
        e.id = id;
        e.title = L(title);
        e.shortcut = key;
        return e;
    };
    return {
        entry(addCommand, "Add to Stack", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_C)),
        entry(pasteCommand, "Paste Stack Here", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_V)),
        entry(moveCommand, "Move Stack Here", QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_V)),
    };
}

// The count appears from two items up: 1 gives "Paste Stack Here", 3 gives "Paste Stack Here (3
// Items)".
QString FileStackMenu::title(bool move, qsizetype count) {
    const QString base = move ? QStringLiteral("Move Stack Here") : QStringLiteral("Paste Stack Here");
    if (count <= 1) return base;
    return base + QStringLiteral(" (") + QString::number(count) + QStringLiteral(" Items)");
}

// A function set in m_activePane takes precedence. Otherwise the active window's pane is used, or
// the last window's when none is active, and null when no window is open.
FolderViewController* FileStackMenu::activePane() const {
    if (m_activePane) return m_activePane();
    BrowserWindowController* window = BrowserWindowController::active();
    if (!window && !BrowserWindowController::all().isEmpty()) window = BrowserWindowController::all().last();
    return window ? window->folder() : nullptr;
}

QList<QAction*> FileStackMenu::pasteItems(FolderViewController* pane, QObject* parent) {
    if (m_center.stack().isEmpty()) return {};
    QList<QAction*> items;
    QPointer<FolderViewController> target(pane);
    for (const bool move : {false, true}) {
        // The title made with 0 is a placeholder; validate() replaces it with the real count and
        // sets whether the action is enabled.
        auto* action = new QAction(title(move, 0), parent);
        action->setObjectName(move ? QStringLiteral("moveStackHere") : QStringLiteral("pasteStackHere"));
        validate(move ? moveCommand : pasteCommand, action, pane);
        FileStackCenter* center = &m_center;
        // The pane may close while the menu is open, so it is held by a guarded pointer and a late
        // click does nothing.
        QObject::connect(action, &QAction::triggered, action, [center, target, move] {
            if (target) center->paste(target.data(), move);
        });
        items.append(action);
    }
    return items;
}

bool FileStackMenu::respondsTo(const QString& command) const {
    return command == addCommand || command == pasteCommand || command == moveCommand;
}

bool FileStackMenu::validate(const QString& command, QAction* item) {
    return validate(command, item, activePane());
}

// Updates the action's text and enabled state and also returns the state, so a null item can be
// passed just to ask. A command that isn't one of the three is reported as enabled and its text
// left alone.
bool FileStackMenu::validate(const QString& command, QAction* item, FolderViewController* pane) {
    const qsizetype count = m_center.stack().count();
    bool enabled = true;
    if (command == addCommand) {
        enabled = pane && !!isLocal(pane->folder()) && !pane->selectedURLs().isEmpty();
    } else if (command == pasteCommand || command == moveCommand) {
        if (item) item->setText(title(command == moveCommand, count));
        enabled = count >= 1 && pane;
    }
    if (item) item->setEnabled(enabled);
    return enabled;
}

void FileStackMenu::perform(const QString& command) {
    FolderViewController* pane = activePane();
    if (!pane) return;
    if (command == addCommand)
        m_center.addSelection(pane);
    else if (command == pasteCommand || command == moveCommand)
        m_center.paste(pane, command == moveCommand);
}

} // namespace kestrove
