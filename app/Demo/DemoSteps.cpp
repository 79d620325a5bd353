/*
 * Supplies what the demo plays: the steps with their captions, and the sample folder they work on.
 * run() awaits the steps one after the other, and each drives the application through the demo
 * window, its pane or a menu command. State carries over between them, such as the folder shown,
 * an open page or a toggled inspector, so a step often begins by undoing what the one before it
 * left. The steps refer by name to files that makeDemoFolder() writes, so the two have to change
 * together.
 */
#include "Demo/Demo.h"

#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderView.h"
#include "FileOps/Rules/PlainCommands.h"
#include "Finders/MeaningSearchPage.h"
#include "Finders/ReceiptsModel.h"
#include "Finders/ReceiptsPage.h"
#include "Finders/SensitiveFiles.h"
#include "Housekeeping/DeleteAfter.h"
#include "Housekeeping/InboxModel.h"
#include "Housekeeping/ScreenshotTidy.h"
#include "Organize/OrganizeCenter.h"
#include "Pdf/PdfActions.h"
#include "Support/Preferences.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "Tour/TourPages.h"
#include "platform/Date.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <memory>
#include <unistd.h>

namespace kestrove::Demo {

namespace {

// Two steps parse this text, one to show the files and one to move them, so both work from the
// same rule. The caption of the first quotes it and has to be changed along with it.
const QString demoCommand = QStringLiteral("move pdfs older than a year into Archive");

// A command of the menus, sent to the demo pane first, then along the router.
void demoPerform(const Context& c, const char* command) {
    const QString id = QString::fromLatin1(command);
    // Whoever responds first takes the command and the function returns, so it runs once. The
    // router is the last resort, for commands that neither the pane nor the window knows.
    if (FolderViewController* pane = c.pane(); pane && pane->respondsTo(id)) {
        pane->perform(id);
        return;
    }
    if (c.window && c.window->respondsTo(id)) {
        c.window->perform(id);
        return;
    }
    CommandRouter::shared().perform(id);
}

void demoView(const Context& c, ViewMode mode) {
    if (FolderViewController* pane = c.pane()) pane->setViewMode(mode, false);
}

void hidePage(const Context& c) {
    // A page opened by a step covers the pane until it is hidden, which is why most later steps
    // start with this call.
    if (FolderViewController* pane = c.pane()) pane->hideOverlay();
}

// Checks at once, then every 0.2 s, until the deadline (scaled down with the pace).
// Every step and wait suspends at least once: g++ 12 destroys the frame's
// copies twice in a coroutine that ends without suspending.
template <typename Condition>
Task demoWaitFor(double seconds, Condition condition) {
    co_await wait(0);
    QElapsedTimer since;
    since.start();
    // From a pace of 0.1 upwards the full time is allowed; below that it shrinks, but not under 5
    // s. 30 s stay 30 s at a pace of 1, become 15 s at 0.05 and 5 s at 0.01, where the 3 s worked
    // out are raised to the floor.
    const qint64 deadline = qint64(std::max(5.0, seconds * std::min(1.0, pace() * 10)) * 1000);
    while (since.elapsed() < deadline) {
        // The caller isn't told whether the condition was met or the time ran out. One that
        // depends on the outcome has to look again, as the screenshot step does.
        if (condition()) co_return;
        co_await wait(0.2);
    }
}

std::optional<PlainCommand> readDemoCommand() {
    // "Older than a year" is counted from the moment of the call. The result is empty when the
    // text can't be read as a command, and both steps that use it check for that.
    return PlainCommand::parse(demoCommand, Date::fromDateTime(QDateTime::currentDateTime()));
}

} // namespace

// The order of the list is part of the script: several steps rely on the folder, the selection or
// the toggles left by earlier ones. The lambdas capture nothing, since Step::run is a plain
// function pointer, and take the Context by value, so each coroutine keeps its own copy while it
// is suspended.
QList<Step> makeSteps(const Context&) {
    return {
        {L("Kestrove"),
         L("A file manager for Linux. This tour runs by itself on a demo folder \u2014 nothing of yours is changed."), 4,
         [](Context) -> Task { co_await wait(0); }},
        {L("Start"), L("Disks as rings, one-click tiles, folders to jump back into, and recent files."), 5,
         [](Context c) -> Task {
             if (c.window) c.window->showStart();
             co_await wait(0);
         }},
        {L("List view"), L("Sortable columns, kind chips, and the path bar."), 4,
         [](Context c) -> Task {
             // go() returns once the folder is listed, so the step's hold is spent with the files
             // on screen.
             co_await c.go(c.folder("Work"));
             demoView(c, ViewMode::list);
         }},
        {L("Icons, columns, gallery, mosaic, size map"), L("Six ways to look at a folder (Ctrl+1\u2013Ctrl+6)."), 2.5,
         [](Context c) -> Task {
             // Stays in Work, as does the next step; only the view changes.
             demoView(c, ViewMode::icons);
             co_await wait(0);
         }},
        {L("Columns"), L("The column view you know."), 2.5,
         [](Context c) -> Task {
             demoView(c, ViewMode::columns);
             co_await wait(0);
         }},
        {L("Gallery"), L("A big preview with a strip of the rest."), 3,
         [](Context c) -> Task {
             co_await c.go(c.folder("Photos"));
             demoView(c, ViewMode::gallery);
         }},
        {L("Mosaic"), L("Pictures laid out edge to edge."), 3,
         [](Context c) -> Task {
             // Still in Photos, where the gallery step went.
             demoView(c, ViewMode::mosaic);
             co_await wait(0);
         }},
        {L("Size map"), L("What's big here, at a glance."), 3,
         [](Context c) -> Task {
             // The root holds the five sample folders, so the map has several sizes to compare.
             co_await c.go(c.root);
             demoView(c, ViewMode::sizeMap);
         }},
        {L("Inspector"), L("Get Info beside the files: size, dates, where it came from, tags, previews."), 4,
         [](Context c) -> Task {
             co_await c.go(c.folder("Work"));
             demoView(c, ViewMode::list);
             // The file is selected before the inspector opens, so there is something for it to
             // describe.
             const QStringList report{QStringLiteral("Q3 report.pdf")};
             c.select(report, c.folder("Work"));
             demoPerform(c, "toggleInspector:");
         }},
        {L("Two panes"),
         L("Side by side, with F5 / F6 to copy or move to the other pane. Up to 16 panes in any direction."), 4,
         [](Context c) -> Task {
             // The command is a toggle: sent a second time, it closes the inspector the step
             // before opened. A step put between the two would run with the inspector open, and
             // leaving one of them out would reverse the later toggles.
             demoPerform(c, "toggleInspector:");
             if (c.window) c.window->toggleDualPane();
             co_await wait(0);
         }},
        {L("Terminal drawer"), L("A real terminal under the pane that follows the folder you're in (Ctrl+`)."), 4,
         [](Context c) -> Task {
             // Closes the second pane again before the drawer opens, so the terminal sits under a
             // single pane.
             if (c.window) c.window->toggleDualPane();
             demoPerform(c, "toggleDrawer:");
             co_await wait(0);
         }},
        {L("Library"),
         L("Your pictures, videos, music and documents in one place, searchable in plain words. (Your real "
           "folders, read-only.)"),
         5,
         [](Context c) -> Task {
             // Closes the drawer the step before opened.
             demoPerform(c, "toggleDrawer:");
             if (c.window) c.window->showLibrary();
             co_await wait(0);
         }},
        {L("Organize"),
         L("A plan for sorting loose files into folders by kind or date. Nothing moves until you say so; one Undo "
           "puts it all back."),
         5,
         [](Context c) -> Task {
             // Takes away the Library page first.
             hidePage(c);
             OrganizeWindow::show(c.folder("Downloads"));
             co_await wait(0);
         }},
        {L("Do Something \u2014 commands in plain English"),
         L("Typed in Ctrl+K: \u201Cmove pdfs older than a year into Archive\u201D. You see the files first."), 4,
         [](Context c) -> Task {
             hidePage(c);
             co_await c.go(c.folder("Work"));
             // Shows the files the command would move; the moving is left to the next step.
             if (const auto command = readDemoCommand()) PlainCommands::preview(*command);
         }},
        {L("Do It"), L("Done \u2014 the Archive folder was made and the old PDFs moved. Ctrl+Z would put them back."), 4,
         [](Context c) -> Task {
             // Parsed anew, because the steps share nothing but the Context.
             const auto command = readDemoCommand();
             if (!command) co_return;
             const QUrl work = c.folder("Work");
             // The worker gets copies of the command and the folder, so it doesn't reach into this
             // coroutine's frame.
             const PlainCommand found = *command;
             auto matching = ScriptedSteps::offThread([found, work] {
                 QList<QUrl> urls;
                 for (const FileItem& item : PlainCommands::matches(found, work, 5000))
                     urls.append(item.url());
                 return urls;
             });
             const QList<QUrl> urls = co_await matching;
             // The preview has done its work and would hide the result.
             hidePage(c);
             PlainCommands::perform(*command, urls, work);
             const QUrl archive = FileUrl::appending(work, QStringLiteral("Archive"), true);
             const QByteArray archivePath = FileUrl::path(archive);
             // makeDemoFolder() doesn't create Archive; the command does. The step therefore looks
             // for the folder every 0.2 s, for 5 s at most, before it goes there.
             auto made = std::make_shared<bool>(false);
             QElapsedTimer since;
             since.start();
             while (!*made && since.elapsed() < 5000) {
                 // Looked up on a worker, so a slow disk doesn't hold up the GUI thread.
                 auto look = ScriptedSteps::offThread(
                     [archivePath] { return QFile::exists(QFile::decodeName(archivePath)); });
                 *made = co_await look;
                 if (!*made) co_await wait(0.2);
             }
             if (FolderViewController* pane = c.pane()) pane->goTo(archive);
         }},
        {L("Downloads Inbox"),
         L("New downloads one at a time: Ctrl+1\u20139 files it, Ctrl+K keeps it, Return renames, "
           "Ctrl+Backspace trashes."),
         5,
         [](Context c) -> Task {
             // Set before the command opens the inbox, so that it shows the sample downloads.
             InboxModel::shared().folder = c.folder("Downloads");
             demoPerform(c, "showDownloadsInbox:");
             co_await wait(0);
         }},
        {L("Downloads Inbox \u2014 moving through"), L("Kept one and moved to the next. Every action can be undone."), 4,
         [](Context) -> Task {
             // Acts on the shared model, and so on the inbox the step before opened.
             InboxModel::shared().keep();
             co_await wait(0);
         }},
        {L("Look-alike photos"),
         L("Bursts, edits and the same photo saved twice, found on this computer. The best copy is suggested."), 5,
         [](Context c) -> Task {
             hidePage(c);
             // Photos holds one picture in two sizes, "beach.jpg" and "beach (edited).jpg", for
             // the search to pair up.
             co_await c.go(c.folder("Photos"));
             demoPerform(c, "findLookAlikePhotos:");
         }},
        {L("Fix Photo Dates"), L("Photos that lost their dates in chat apps get them back from when they were taken."),
         5,
         [](Context c) -> Task {
             hidePage(c);
             // Works in Photos, left open by the step before. IMG_2041.jpg carries a date taken in
             // 2021 but was written just now, so its file date is wrong on purpose.
             demoPerform(c, "fixPhotoDates:");
             co_await wait(0);
         }},
        {L("Copy Text from pictures"), QString(), 5,
         [](Context c) -> Task {
             hidePage(c);
             co_await c.go(c.folder("Downloads"));
             demoView(c, ViewMode::icons);
             const QStringList whiteboard{QStringLiteral("whiteboard.png")};
             c.select(whiteboard, c.folder("Downloads"));
             QClipboard* clipboard = QApplication::clipboard();
             // The text of the clipboard belongs to the user, so it is kept here and put back at
             // the end of the step.
             const QString remembered = clipboard->text();
             const bool had = !remembered.isEmpty();
             // Emptied before the command runs: the wait below takes any text as the result, and
             // old text would end it at once.
             clipboard->clear();
             demoPerform(c, "copyTextFromImages:");
             co_await demoWaitFor(30, [] { return !QApplication::clipboard()->text().isEmpty(); });
             // The step starts with an empty detail, so the caption shows only its title until the
             // words are known. This has to come before the clipboard is cleared again.
             caption().setDetail(L("Read on this computer and copied: \u201C%1\u201D",
                                   QApplication::clipboard()->text().trimmed()));
             QApplication::clipboard()->clear();
             if (had) QApplication::clipboard()->setText(remembered);
         }},
        {L("Screenshots that tidy themselves"),
         L("Named from the words in them, filed by month, and set to go to the Trash in 30 days unless you keep "
           "them."),
         5,
         [](Context c) -> Task {
             // Both folders are redirected into the demo folder before tidy() is called, so the
             // user's own screenshots stay out of it. run() resets them at the end.
             ScreenshotTidy::sourceOverride = c.folder("Desktop");
             ScreenshotTidy::destinationOverride = c.folder("Screenshots");
             // Shared with the callback, which may still come after the step has stopped waiting.
             // A plain local variable would be gone by then.
             auto filed = std::make_shared<QList<QUrl>>();
             const QList<QUrl> shots{
                 FileUrl::appending(c.folder("Desktop"), QStringLiteral("Screenshot 2026-11-13 at 10.00.00.png"))};
             ScreenshotTidy::tidy(shots, [filed](const QList<QUrl>& urls) { *filed = urls; });
             auto filing = demoWaitFor(40, [filed] { return !filed->isEmpty(); });
             co_await filing;
             // Nothing was filed in time, so there is no file to show. The inspector stays closed
             // in that case.
             if (filed->isEmpty()) co_return;
             const QUrl file = filed->first();
             // Tidying renames and moves the file, so its new place is taken from the URL reported
             // back instead of being worked out here.
             if (FolderViewController* pane = c.pane()) pane->goTo(FileUrl::parent(file));
             // goTo() isn't awaited here; the short pause gives the folder time to be listed
             // before the file is selected.
             co_await wait(0.6);
             const QList<QUrl> chosen{file};
             if (FolderViewController* pane = c.pane()) pane->select(chosen, true);
             demoPerform(c, "toggleInspector:");
         }},
        {L("Delete After"),
         L("Right-click \u203A Delete After \u203A 7 Days. The date travels with the file; on the day it goes to the "
           "Trash."),
         5,
         [](Context c) -> Task {
             // Asks whether the inspector is shown, because the step before can end without
             // opening it. A blind toggle would then open it.
             if (FolderViewController* pane = c.pane(); pane && pane->header() && pane->header()->inspectorShown())
                 demoPerform(c, "toggleInspector:");
             const QList<QUrl> brochure{FileUrl::appending(c.folder("Downloads"), QStringLiteral("brochure.pdf"))};
             // Seven days from now, as the caption says. run() takes the date back before the
             // folder is removed.
             DeleteAfter::set(Date::fromDateTime(QDateTime::currentDateTime().addDays(7)), brochure);
             DeleteAfter::showList();
             co_await wait(0);
         }},
        {L("Receipts & Invoices"),
         L("Found by reading your PDFs, pictures and emails; amounts, dates and sellers, ready to export as CSV."), 6,
         [](Context c) -> Task {
             hidePage(c);
             const QList<QUrl> downloads{c.folder("Downloads")};
             // Set before the page is shown, so that it reads the sample invoice and receipt.
             ReceiptsModel::shared().folders = downloads;
             ReceiptsPage::show();
             co_await wait(0);
         }},
        {L("Sensitive Files"),
         L("Passports, ID cards, bank and tax papers and card numbers lying around \u2014 with a move into an "
           "encrypted folder."),
         6,
         [](Context c) -> Task {
             hidePage(c);
             const QList<QUrl> folders{c.folder("Documents"), c.folder("Downloads")};
             // folders() gives a reference to the setting itself. It is filled before show(), so
             // the search covers the two sample folders.
             SensitiveFiles::folders() = folders;
             SensitiveFiles::show();
             co_await wait(0);
         }},
        {L("Search by Meaning"),
         L("\u201Capartment rental contract\u201D finds the lease, though it never says those words. On this "
           "computer."),
         7,
         [](Context c) -> Task {
             hidePage(c);
             // The query shares no word with lease.txt, which speaks of a tenancy agreement and a
             // flat. cake.txt is there as the one that shouldn't match.
             MeaningSearchPage::show(QStringLiteral("apartment rental contract"), c.folder("Documents"));
             co_await wait(0);
         }},
        {L("What Grew"),
         L("Your home folders measured once a day, so you can see what grew this week, month or year. (Your real "
           "folders.)"),
         5,
         [](Context c) -> Task {
             hidePage(c);
             demoPerform(c, "showDiskGrowth:");
             co_await wait(0);
         }},
        {L("PDF tools"), L("Combine, split, rotate, compress and make scans searchable \u2014 each one undoable."), 4,
         [](Context c) -> Task {
             hidePage(c);
             // Archive exists only if the "Do It" step has made it, so this step depends on that
             // one.
             const QUrl archive = FileUrl::appending(c.folder("Work"), QStringLiteral("Archive"), true);
             co_await c.go(archive);
             const QByteArray path = FileUrl::path(archive);
             auto listing = ScriptedSteps::offThread([path] {
                 // Sorted by name: "Contract draft.pdf" comes before "Old budget 2023.pdf", and
                 // the list handed to combine() keeps that order.
                 QStringList names = QDir(QFile::decodeName(path)).entryList(QDir::Files, QDir::Name);
                 QStringList pdfs;
                 for (const QString& name : names)
                     if (name.endsWith(QStringLiteral(".pdf"))) pdfs.append(name);
                 return pdfs;
             });
             const QStringList pdfs = co_await listing;
             demoView(c, ViewMode::list);
             c.select(pdfs, archive);
             QList<QUrl> urls;
             for (const QString& name : pdfs)
                 urls.append(FileUrl::appending(archive, name));
             // With no PDF in Archive there is nothing to combine, and the step just shows the
             // folder.
             if (!urls.isEmpty()) PdfActions::shared().combine(urls, QStringLiteral("Combined"));
         }},
        {L("Folder Rules"),
         L("When a file arrives, a rule can rename it, move it, tag it, tell you, or set it to go to the Trash "
           "later."),
         4,
         [](Context c) -> Task {
             // This step and the three after it follow one pattern: hide the page before, then
             // open the next through its menu command.
             hidePage(c);
             demoPerform(c, "showRules:");
             co_await wait(0);
         }},
        {L("Activity"), L("What you opened or changed today, this week or this month."), 4,
         [](Context c) -> Task {
             hidePage(c);
             demoPerform(c, "showTimeline:");
             co_await wait(0);
         }},
        {L("Undo History"), L("Every file operation, undoable \u2014 even after a restart."), 4,
         [](Context c) -> Task {
             hidePage(c);
             demoPerform(c, "showUndoHistory:");
             co_await wait(0);
         }},
        {L("Keyboard Shortcuts"),
         L("Every command, with the keys of other file managers you know, or your own."), 4,
         [](Context c) -> Task {
             hidePage(c);
             demoPerform(c, "showShortcuts:");
             co_await wait(0);
         }},
        {L("Command palette (Ctrl+K)"), L("Jump to any folder, file or command by typing a few letters."), 4,
         [](Context c) -> Task {
             hidePage(c);
             // The palette is opened over the demo window, or without a window to belong to if
             // that one has been closed.
             CommandPalette::shared().show(c.window ? c.window->window() : nullptr);
             co_await wait(0);
         }},
        {L("That's Kestrove"),
         L("Also: servers in panes (SFTP, WebDAV, S3), tags, previews, Send to Phone, an encrypted folder and "
           "your own scripts."),
         5,
         [](Context c) -> Task {
             // The palette isn't a page of the pane, so hidePage() wouldn't close it.
             if (CommandPalette::shared().isVisible()) CommandPalette::shared().hide();
             if (c.window) {
                 // Brings the demo window back to the front, in case something opened by an
                 // earlier step lies over it, before the start page ends the tour.
                 c.window->window()->raise();
                 c.window->window()->activateWindow();
                 c.window->showStart();
             }
             co_await wait(0);
         }},
    };
}

// Only collects the work: an item pairs a path with a function that is given that path, and
// makeAll() at the end goes through the list. A path may occur twice, first to be written and then
// to be aged.
std::optional<TourFixtures::Failure> makeDemoFolder(const QByteArray& root) {
    using namespace TourFixtures;
    // in("Work", "notes.txt") gives the path of notes.txt in the Work folder under the root.
    // Holding the root by reference is fine, as the helper is called only within this function.
    const auto in = [&root](const char* folder, const char* name) {
        return FileUrl::joinPath(FileUrl::joinPath(root, folder), name);
    };
    // This helper and those below return the function that does the writing later. They capture
    // their arguments by value, because the arguments are gone by the time makeAll() calls it.
    const auto text = [](const QByteArray& contents) {
        return [contents](const QByteArray& path) { return writeText(path, contents); };
    };
    const auto pdf = [](const QString& words, int pages) {
        return [words, pages](const QByteArray& path) { return writePdf(path, words, pages); };
    };
    // Has to stand after the item that writes the same file, since writing sets the modification
    // time to now.
    const auto aged = [](double days) { return [days](const QByteArray& path) { return age(path, days); }; };
    // `taken` is left out for most pictures; only the one for Fix Photo Dates has it.
    const auto photo = [](int size, int stripes, const QByteArray& taken = {}) {
        return
            [size, stripes, taken](const QByteArray& path) { return writePhoto(path, size, stripes, taken); };
    };
    const auto picture = [](const QString& words) {
        return [words](const QByteArray& path) { return writeTextPicture(path, words); };
    };
    QList<Item> items;
    // The folders come first in the list, so the files after them have somewhere to go.
    for (const char* folder : {"Downloads", "Photos", "Work", "Documents", "Desktop"})
        items.append(folderItem(FileUrl::joinPath(root, folder)));
    // At 800 and 500 days the budget and the contract are older than a year and match the demo's
    // command. The Q3 report is new and notes.txt isn't a PDF, so both stay in Work.
    items += {
        {in("Work", "Q3 report.pdf"), pdf(QStringLiteral("Q3 report"), 2)},
        {in("Work", "Old budget 2023.pdf"), pdf(QStringLiteral("Budget 2023"), 1)},
        {in("Work", "Old budget 2023.pdf"), aged(800)},
        {in("Work", "Contract draft.pdf"), pdf(QStringLiteral("Contract"), 3)},
        {in("Work", "Contract draft.pdf"), aged(500)},
        {in("Work", "notes.txt"), text("Ideas for the launch")},
        {in("Work", "todo.md"), text("# To do\n- Ship Kestrove\n- Write the launch post")},
    };
    const QList<std::pair<const char*, QByteArray>> downloads = {
        {"zoom-installer.dmg", "x"},
        {"slack-4.41.dmg", "x"},
        {"brochure.pdf", "%PDF-1.4"},
        {"song.mp3", "x"},
        {"archive.zip", "x"},
        {"acme-invoice.eml", "Acme Cloud Services\nTAX INVOICE\nInvoice No: INV-2026-0042\nInvoice Date: 12 March "
                             "2026\nHosting plan  $40.00\nTotal  $47.20"},
        {"kirana-receipt.eml", QStringLiteral("Payment received\nSold by: Kirana Mart\nInvoice Date: 2 November "
                                              "2026\nAmount paid \u20B9 1,299.00")
                                   .toUtf8()},
    };
    for (const auto& [name, contents] : downloads)
        items.append({in("Downloads", name), text(contents)});
    // A second pass over the same list makes each of these files three days old, so a file added
    // above is aged without further work.
    for (const auto& [name, contents] : downloads)
        items.append({in("Downloads", name), aged(3)});
    // Made for single steps: the words in the two pictures are there to be read, the 9 stripes set
    // city.jpg apart from the beach pair, and the card number gives the Sensitive Files step
    // something to find. The screenshot's name is repeated in its step.
    items += {
        {in("Desktop", "Screenshot 2026-11-13 at 10.00.00.png"), picture(QStringLiteral("Quarterly Report"))},
        {in("Downloads", "whiteboard.png"), picture(QStringLiteral("Launch on Monday"))},
        {in("Photos", "beach.jpg"), photo(1200, 0)},
        {in("Photos", "beach (edited).jpg"), photo(600, 0)},
        {in("Photos", "city.jpg"), photo(1200, 9)},
        {in("Photos", "IMG_2041.jpg"), photo(800, 0, "2021:07:04 09:30:00")},
        {in("Documents", "lease.txt"), text("This tenancy agreement is between the landlord and the tenant. "
                                            "The tenant must give two months' "
                                            "warning before moving out of the flat.")},
        {in("Documents", "cake.txt"),
         text("Mix flour, sugar and eggs, then bake the cake for thirty minutes.")},
        {in("Documents", "card on file.txt"), text("Card on file 4242 4242 4242 4242")},
    };
    return makeAll(root, items);
}

} // namespace kestrove::Demo
