// The self-check's Downloads Inbox, used through its page (Keep Here, a new
// name and Rename, Move to Trash, each undone, and a folder's Move button),
// and a "notify me" rule.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "SelfCheck/E2EToolsSupport.h"

#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Housekeeping/DownloadsInbox.h"
#include "FileOps/Rules/FolderRule.h"
#include "Housekeeping/InboxModel.h"
#include "Operations/OperationCenter.h"
#include "Operations/RulesRunner.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

// Takes one folder of three files through the inbox page by pressing its real buttons, then has a
// temporary rule handle a file that arrives in a second folder. The steps form a chain: each undo
// restores the queue the next step counts on, so its size runs 3, 2, 3 for Keep and again for
// Trash. `current` holds the file offered just before a press, and the disk, the shared model and
// the page are then polled against it. With nothing offered, a step's check fails without waiting,
// and the run goes on to the next.
Task<void> inboxAndNotify(QByteArray root) {
    const QByteArray inbox = subFolder(root, "Inbox");
    // Downloads that finished a while ago: the inbox offers no file that
    // changed moments ago.
    auto making = offThread([inbox] {
        const std::pair<const char*, const char*> files[] = {
            {"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}};
        for (const auto& [name, text] : files) {
            const QByteArray path = FileUrl::joinPath(inbox, name);
            AtomicFile::write(path, text, 0644);
            // The file has to be open for its time to be set, and ReadWrite opens it without
            // emptying it, as WriteOnly alone would. 600 seconds back makes it ten minutes old.
            QFile file(QString::fromUtf8(path));
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(QDateTime::currentDateTime().addSecs(-600),
                                 QFileDevice::FileModificationTime);
        }
        return true;
    });
    // All three files are written and dated before the model is given the folder further down.
    co_await making;
    // A folder visited before, so the inbox offers it as a place to move to.
    const QByteArray filed = subFolder(root, "Filed");
    // Both sides of the later comparison are standardized, so two spellings of the same folder
    // still match.
    const QUrl filedUrl = FileUrl::standardized(FileUrl::fromPath(filed, true));
    if (BrowserWindowController* window = frontWindow(); window && window->folder()) {
        // The pane may be destroyed while the wait below is suspended; the QPointer then turns
        // null, which is why it is tested again before going back.
        QPointer<FolderViewController> pane = window->folder();
        const QUrl back = pane->folder();
        pane->hideOverlay();
        pane->goTo(filedUrl);
        const bool noted = co_await until(10, [&] {
            return std::any_of(RecentFolders::shared().urls.begin(), RecentFolders::shared().urls.end(),
                               [&](const QUrl& url) { return FileUrl::standardized(url) == filedUrl; });
        });
        if (!noted) diag(u"going to Filed didn't make it a recent folder"_s);
        if (pane) pane->goTo(back);
    }
    InboxModel& model = InboxModel::shared();
    model.folder = FileUrl::fromPath(inbox, true);
    // The page, opened from its menu item, and its buttons.
    if (!chooseMenuItem(frontWindow(), u"showDownloadsInbox:"_s)) diag(u"Downloads Inbox… can't be chosen"_s);
    // Looked up afresh at each use instead of being kept, since the page can change or close
    // between waits. Hidden pages are passed over, and null means none is showing.
    const auto page = []() -> QWidget* {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* shown : top->findChildren<QWidget*>(u"inboxPage"_s))
                if (shown->isVisible()) return shown;
        return nullptr;
    };
    const auto pressButton = [&](const QString& name) {
        QWidget* shown = page();
        if (!clickWhereShown(shown ? shown->findChild<QAbstractButton*>(name) : nullptr))
            diag(u"the inbox page shows no button "_s + name);
    };
    // The file the page offers now, by the name it shows.
    const auto offered = [&]() -> std::optional<FileItem> {
        // The label and the model must name the same file. If the model has moved on to two.txt
        // while the label still reads one.txt, this gives none, so waiting on it waits for the
        // page to catch up.
        QWidget* shown = page();
        auto* name = shown ? shown->findChild<QLabel*>(u"inboxName"_s) : nullptr;
        const std::optional<FileItem> current = model.current();
        if (!name || !name->isVisible() || !current || name->text() != current->name) return std::nullopt;
        return current;
    };
    check(QStringLiteral("the inbox lists the new downloads"),
          co_await until(15, [&] { return page() && model.queue().size() == 3 && offered().has_value(); }));
    // Read before the press, because the model offers another file once this one is kept.
    std::optional<FileItem> current = offered();
    pressButton(u"inboxKeep"_s);
    const QByteArray kept = current ? FileUrl::path(current->url()) : QByteArray();
    // The short circuit skips the 15-second wait when there was no file. Waiting for no running
    // changes means the undo that follows starts after Keep has finished.
    const bool keptAndGone = current && co_await until(15, [&] {
                                 return DownloadsInbox::isSeen(kept) && model.queue().size() == 2 &&
                                        OperationCenter::shared().changesRunning() == 0;
                             });
    check(QStringLiteral("Keep marks it seen and it leaves the inbox"), keptAndGone);
    co_await undoStep();
    const bool backInInbox = current && co_await until(15, [&] {
                                 return !DownloadsInbox::isSeen(kept) && model.queue().size() == 3;
                             });
    check(QStringLiteral("Undo of Keep brings it back to the inbox"), backInInbox);
    // The queue can be whole again before the label is redrawn, so the offer is awaited and read
    // anew; it need not be the file just kept.
    co_await until(10, [&] { return offered().has_value(); });
    current = offered();
    if (QWidget* shown = page())
        if (auto* field = shown->findChild<QLineEdit*>(u"inboxNameField"_s)) {
            field->setFocus();
            // The field's whole text is replaced. Only "Renamed" is typed, yet Renamed.txt is
            // expected: the extension has to survive the rename.
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, u"Renamed"_s);
        }
    pressButton(u"inboxRename"_s);
    // `current` still carries the old URL, so this asks for the new name to exist and the old one
    // to be gone.
    const bool renamed = current && co_await until(15, [&] {
                             return exists(FileUrl::joinPath(inbox, "Renamed.txt")) &&
                                    !exists(FileUrl::path(current->url())) &&
                                    OperationCenter::shared().changesRunning() == 0;
                         });
    check(QStringLiteral("Rename gives it the suggested name"), renamed);
    // The queue follows the rename once it is listed again.
    co_await until(10, [&] {
        const std::optional<FileItem> shown = offered();
        return shown && exists(FileUrl::path(shown->url()));
    });
    current = offered();
    pressButton(u"inboxTrash"_s);
    const bool trashed = current && co_await until(15, [&] {
                             return !exists(FileUrl::path(current->url())) && model.queue().size() == 2 &&
                                    offered().has_value() && OperationCenter::shared().changesRunning() == 0;
                         });
    check(QStringLiteral("Trash sends it to the Trash and shows the next"), trashed);
    co_await undoStep();
    // `current` has not been read again since the press, so this is still the trashed file's
    // original path, where Undo must put it back.
    const QByteArray trashedPath = current ? FileUrl::path(current->url()) : QByteArray();
    const bool trashBack = current && co_await until(15, [&] {
                               return exists(trashedPath) && offered().has_value() &&
                                      model.queue().size() == 3 &&
                                      OperationCenter::shared().changesRunning() == 0;
                           });
    check(QStringLiteral("Undo of Trash brings it back to the inbox"), trashBack);
    current = offered();
    // The page's button of the folder offered ("2   Filed").
    QAbstractButton* filedButton = nullptr;
    // Matched by the end of its text, as the number in front depends on the folder's place in the
    // list. The three spaces keep out a longer name: "2   Not Filed" doesn't match.
    if (QWidget* shown = page())
        for (QAbstractButton* button : shown->findChildren<QAbstractButton*>())
            if (button->objectName().startsWith(u"inboxDestination"_s) && button->isVisible() &&
                button->text().endsWith(u"   Filed"_s))
                filedButton = button;
    if (!clickWhereShown(filedButton)) diag(u"the inbox page offers no button for Filed"_s);
    const bool filedAway = current && filedButton && co_await until(20, [&] {
                               return exists(FileUrl::joinPath(filed, FileName::encode(current->name))) &&
                                      !exists(FileUrl::path(current->url())) &&
                                      OperationCenter::shared().changesRunning() == 0;
                           });
    check(QStringLiteral("Move files it into the chosen folder"), filedAway);
    ToolWindow::close(InboxModel::toolIdentifier);

    // A rule kept on the folder's watch list; a file that then arrives there
    // (finished a day ago, so settled) is announced and dated by itself.
    const QByteArray watched = subFolder(root, "Watched");
    const QByteArray arrived = FileUrl::joinPath(watched, "arrived.txt");
    RulesRunner& runner = RulesRunner::shared();
    // Kept to be put back at the end; the new rule is appended to a copy, so this list stays as it
    // was.
    const QList<Rule> keptRules = runner.rules();
    Rule rule(u"e2e notify"_s, QString::fromUtf8(watched), true, {Rule::Condition::extensionIs({u"txt"_s})},
              {Rule::Action::notify(), Rule::Action::deleteAfter(5)});
    runner.setRules(QList<Rule>(keptRules) << rule);
    // What is in the folder when the watch starts is left alone: the file
    // comes once the runner has looked.
    auto looked = std::make_shared<bool>(false);
    runner.whenIdle([looked] { *looked = true; });
    if (!co_await until(10, [&] { return *looked; })) diag(u"the rules runner never went idle"_s);
    auto writing = offThread([arrived] {
        AtomicFile::write(arrived, "hi", 0644);
        dateBack(arrived, 1);
        return true;
    });
    co_await writing;
    // Each half proves one action of the rule: the notified name stands for notify, the expiry
    // date for deleteAfter.
    check(QStringLiteral("a “notify me” rule announces the file and dates it"), co_await until(30, [&] {
              const std::optional<QUrl>& notified = runner.lastNotified();
              return notified && FileUrl::lastComponent(*notified) == u"arrived.txt" &&
                     Expiry::date(FileUrl::fromPath(arrived)).has_value();
          }));
    // Nothing above returns early, so the earlier rules are put back even when checks have failed.
    runner.setRules(keptRules);
}

} // namespace E2E
