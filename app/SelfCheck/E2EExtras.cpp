// The self-check's extras group: the browsed folder as a place another
// computer can open (sent as a path from home, found here at its nearest
// existing folder); folder size alerts end to end (in E2ESizeAlerts.cpp);
// Edit Info on a picture and a PDF at once, with one Undo; the header customiser;
// the desktop entry's disk-image types; phone rows of the sidebar; menu
// titles in another language; list row sizes; Open With for a folder. The
// settings it changes are put back at the end.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EFoldersSupport.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/Handoff.h"
#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileOps/Housekeeping/SizeAlerts.h"
#include "Rules/SizeAlertsPage.h"
#include "Support/Preferences.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/ToolKit/ReviewList.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "App/DesktopIntegration.h"
#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderCustomiser.h"
#include "Design/HeaderLayout.h"
#include "Design/HeaderView.h"
#include "Design/OpenWith.h"
#include "Operations/OperationCenter.h"
#include "Share/PhoneDevice.h"
#include "Share/PhoneLibrary.h"
#include "Sidebar/SidebarController.h"
#include "Tools/EditInfo/EditInfoMetadata.h"
#include "Tools/EditInfo/EditInfoModel.h"
#include "Tools/EditInfo/EditInfoPage.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/SupportPaths.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtCore/QUuid>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>

using namespace kestrove;

namespace E2E {

namespace {

// Works on made-up paths, with the home folder passed in as an argument, and awaits nothing, so it
// can run before the pane has been brought to a known state.
void handoffChecks() {
    const std::optional<Handoff::Place> sent =
        Handoff::place(QUrl::fromLocalFile(QStringLiteral("/home/someone/Documents/Plans")),
                       QStringLiteral("/home/someone"));
    check(QStringLiteral("Handoff sends a folder in the home folder as a path from home"),
          sent && *sent == Handoff::Place{QStringLiteral("/home/someone/Documents/Plans"),
                                          QStringLiteral("Documents/Plans")});
    check(QStringLiteral("Handoff doesn't advertise a remote folder"),
          !Handoff::place(QUrl(QStringLiteral("https://files.example.com/Plans/")), QDir::homePath()));
    // These three paths stand in for the disk. "Documents" exists under /home/me but
    // "Documents/Plans" doesn't, so the answer for the first place has to step up one level, to
    // /home/me/Documents.
    const QSet<QString> here{QStringLiteral("/home/me"), QStringLiteral("/home/me/Documents"),
                             QStringLiteral("/media/Work")};
    const auto isFolder = [here](const QString& path) { return here.contains(path); };
    // The sender's full path isn't among the folders in the set, nor is a parent of it, so this
    // place can be found here through its path from home and not through its full path.
    const Handoff::Place remote{QStringLiteral("/home/someone/Documents/Plans"),
                                QStringLiteral("Documents/Plans")};
    check(QStringLiteral("taking over a folder another computer has finds the nearest one here"),
          Handoff::receive(Handoff::activityType, Handoff::userInfo(remote), QStringLiteral("/home/me"),
                           isFolder) == QStringLiteral("/home/me/Documents"));
    // With no path from home, the full path is all there is to go by. It is in the set, so it has
    // to come back unchanged.
    const Handoff::Place outside{QStringLiteral("/media/Work"), std::nullopt};
    check(QStringLiteral("a folder outside home opens at the same path"),
          Handoff::receive(Handoff::activityType, Handoff::userInfo(outside), QStringLiteral("/home/me"),
                           isFolder) == QStringLiteral("/media/Work"));
    // The place travels as an address; the names' bytes arrive as they were.
    const Handoff::Place odd{FileName::decode("/home/someone/caf\xe9 & co"), FileName::decode("caf\xe9 & co")};
    // The lone byte E9 isn't valid UTF-8, and a bare "&" would split the address's query in two.
    // The address is therefore made fully percent-encoded before it is parsed as text.
    const std::optional<Router::Command> parsed =
        Router::parseCommand(Handoff::address(odd).toString(QUrl::FullyEncoded), QStringLiteral("/home/me"));
    // The parsed command must still hold the sender's own path, although /home/me was given to the
    // parser: finding the matching folder here is a separate step, done by Handoff::receive.
    check(QStringLiteral("the address a folder is sent with brings back its place"),
          parsed && parsed->name == u"continue" && parsed->path == odd.path &&
              parsed->query.value(QStringLiteral("fromHome")) == *odd.fromHome);
}

// The two files' information as read from the disk now (a worker reads them).
struct EditInfoReading {
    MetadataEditor::Fields shot;
    MetadataEditor::Fields doc;
};
// The paths are taken by value because a coroutine's parameters live in its own frame: a reference
// could outlive the caller's string while the worker is still reading. The lambda copies them
// again for the same reason.
Task<EditInfoReading> readEditInfo(QByteArray shot, QByteArray doc) {
    auto reading = offThread([shot, doc] {
        return EditInfoReading{MetadataEditor::read(FileUrl::fromPath(shot)),
                               MetadataEditor::read(FileUrl::fromPath(doc))};
    });
    co_return co_await reading;
}

// Edit Info on a picture and a PDF together: offered by the right-click
// menu, a field they disagree on reads Mixed, only typed fields are
// written, Save writes every file and leaves the rest, one Undo puts both
// back. False when the page never opened (the group ends then).
Task<bool> editInfo(Run& run) {
    FolderViewController* pane = run.pane;
    const QByteArray folder = run.path("EditInfoE2E");
    const QByteArray shot = FileUrl::joinPath(folder, "shot.jpg");
    const QByteArray doc = FileUrl::joinPath(folder, "doc.pdf");
    auto making = offThread([folder, shot, doc] {
        LocalFolder::makeFolders(folder);
        // A black picture, then a copy of it carrying the title "Old A".
        const QByteArray plain = FileUrl::joinPath(folder, ".plain.jpg");
        QImage black(20, 20, QImage::Format_RGB32);
        black.fill(Qt::black);
        black.save(QString::fromUtf8(plain), "JPEG");
        MetadataEditor::Fields titled;
        titled.title = QStringLiteral("Old A");
        // A failure to write the title is swallowed so that the plain picture is still removed and
        // the PDF still made. It shows later, where the picture's title is compared with "Old A".
        try {
            MetadataEditor::write(FileUrl::fromPath(plain), titled, FileUrl::fromPath(shot));
        } catch (...) {
        }
        // The untitled source goes before the folder is shown, so that of the files made here only
        // the pair under test remains.
        LocalFolder::removeFile(plain);
        return writeTextPdf(doc, {QString()});
    });
    co_await making;
    co_await showFolder(pane, folder, 2);
    focusFileView(pane);
    pane->fileView()->select({FileUrl::fromPath(shot), FileUrl::fromPath(doc)}, true);
    // The menu is built from the selection, so both files have to be in it first. With a single
    // file there would be nothing to disagree on and no Mixed field.
    co_await until(3, [&] { return pane->selectedItems().size() == 2; });

    // Right-click on the two: the menu offers Edit Info…, which opens the page.
    {
        // The menu is owned by this block and isn't popped up: triggering its action is enough to
        // run the command. It is gone before the wait for the page starts.
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->selectedItems()));
        QAction* item = titledItem(menu.get(), L("Edit Info…"));
        check(QStringLiteral("Edit Info is offered for pictures and PDFs"), item != nullptr);
        if (item) item->trigger();
    }
    // A QPointer, because the page closes itself after Save while this coroutine is still waiting;
    // a plain pointer would dangle. The search runs again at each poll until the tool is shown
    // too.
    QPointer<EditInfoView> page;
    co_await until(10, [&] {
        const QList<EditInfoView*> shown = views<EditInfoView>(pane);
        page = shown.isEmpty() ? nullptr : shown.first();
        return page && toolShown(pane, EditInfoPage::identifier);
    });
    // The steps below use the page without testing it again, so a page that didn't open is
    // recorded as a failed check and ends the function here.
    if (!page) {
        check(QStringLiteral("Edit Info opens"), false);
        co_return false;
    }
    EditInfoModel* model = page->model();
    auto* title = qobject_cast<QLineEdit*>(page->editor(EditInfoModel::Field::title));
    // The picture has the title "Old A" and the PDF was given none, so they disagree. Mixed has to
    // be the placeholder with the text itself empty, otherwise the word would be text like a typed
    // title.
    check(QStringLiteral("Edit Info shows a field the files disagree on as Mixed"),
          model->isMixed(EditInfoModel::Field::title) && title && title->text().isEmpty() &&
              title->placeholderText() == L("Mixed"));

    co_await wait(0.2); // laid out
    // Typed as a user types: the author, then the keywords.
    const QString author = QStringLiteral("Ada");
    // A missing editor is passed over without a word; the comparison of the model's fields below
    // then fails, since the text for it was not typed. The focus is set before the click, so it
    // doesn't depend on the click landing.
    const auto typeInto = [](QWidget* editor, const QString& text) {
        if (!editor) return;
        editor->setFocus(Qt::MouseFocusReason);
        clickWhereShown(editor);
        type(text);
    };
    typeInto(page->editor(EditInfoModel::Field::author), author);
    // Typed as one text, this has to become two keywords, "alpha" and "beta", split at the comma
    // and without the space after it.
    typeInto(page->editor(EditInfoModel::Field::keywords), QStringLiteral("alpha, beta"));
    // The title is left unset on purpose: comparing the whole set of fields also proves that the
    // untouched Mixed title isn't among what will be written.
    MetadataEditor::Fields wanted;
    wanted.author = author;
    wanted.keywords = QStringList{QStringLiteral("alpha"), QStringLiteral("beta")};
    check(QStringLiteral("only the changed fields will be written"),
          model->fields() == wanted && page->saveButton() && page->saveButton()->isEnabled());

    // The count is taken before the click. A larger one later means an operation has been recorded
    // since, which is how the end of the save is noticed.
    const qsizetype recorded = OperationCenter::shared().history().size();
    if (!clickWhereShown(page->saveButton())) diag(QStringLiteral("the Save button is covered"));
    // Both signs are waited for, the new record and the closed page, because reading the files
    // sooner could catch one written and the other not.
    co_await until(30, [&] {
        return OperationCenter::shared().history().size() > recorded &&
               !toolShown(pane, EditInfoPage::identifier);
    });
    auto afterSave = readEditInfo(shot, doc);
    const EditInfoReading saved = co_await afterSave;
    // The wait above may also end by running out of time, so the closed page is tested again here.
    // The title must still be "Old A", which shows that saving the author and keywords left it
    // alone.
    const bool saveWrote =
        saved.shot.author == author && saved.doc.author == author && saved.shot.keywords == wanted.keywords &&
        saved.shot.title == QStringLiteral("Old A") && !toolShown(pane, EditInfoPage::identifier);
    if (!saveWrote)
        diag(QStringLiteral("picture author %1, PDF author %2, picture title %3")
                 .arg(saved.shot.author.value_or(QStringLiteral("none")),
                      saved.doc.author.value_or(QStringLiteral("none")),
                      saved.shot.title.value_or(QStringLiteral("none"))));
    check(QStringLiteral("Save writes them on every file and leaves the rest"), saveWrote);

    // Ctrl+Z in the pane, once.
    focusFileView(pane);
    // Pressed once, outside the loop below. The loop only reads the files, so both have to be
    // restored by this single undo.
    press(Qt::Key_Z, Qt::ControlModifier);
    bool putBack = false;
    // Looking at the files takes an awaited read on a worker, which the plain condition given to
    // until can't do, so the wait is written out. The limit is in seconds and the timer in
    // milliseconds: a limit of 30 becomes 30000.
    const double undoLimit = waitLimit(30);
    QElapsedTimer undoing;
    undoing.start();
    while (!putBack && undoing.elapsed() < qint64(undoLimit * 1000)) {
        co_await wait(0.2);
        auto afterUndo = readEditInfo(shot, doc);
        const EditInfoReading back = co_await afterUndo;
        // Put back means that author and keywords have no value at all, as before the save, while
        // the title from before it is still there.
        putBack = !back.shot.author && !back.doc.author && back.shot.title == QStringLiteral("Old A") &&
                  !back.shot.keywords;
    }
    check(QStringLiteral("one Undo puts every file's info back"), putBack);
    // Tells the caller that the page opened, not that the checks passed: a failed save or undo
    // still lets the later steps of the group run.
    co_return true;
}

// The pseudo-language: every text of the program comes back marked, so a
// title that was not looked up stands out.
class PseudoLanguage : public QTranslator {
public:
    // A null string tells Qt that this translator has no such text, and it goes on to the next
    // translator or the source text. Texts of other contexts, such as Qt's own dialogs, therefore
    // stay as they are.
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!source || qstrcmp(context, "Kestrove") != 0) return {};
        // Built once and shared by later calls. Characters that aren't in the table come back
        // unchanged, so punctuation and "&" survive.
        static const QHash<QChar, QChar> accents{{u'a', u'á'}, {u'e', u'é'}, {u'i', u'í'}, {u'o', u'ó'},
                                                 {u'u', u'ú'}, {u'A', u'Á'}, {u'E', u'É'}, {u'I', u'Í'},
                                                 {u'O', u'Ó'}, {u'U', u'Ú'}};
        QString text = QString::fromUtf8(source);
        for (QChar& c : text)
            c = accents.value(c, c);
        // "Edit Info…" becomes "[Édít Ínfó…]". The brackets make sure that even a text without
        // vowels differs from its source.
        return u'[' + text + u']';
    }
    // A QTranslator that has loaded no file counts as empty, and Qt then sends no language change
    // event when it is installed. This one has its texts without a file, so it has to say so.
    bool isEmpty() const override { return false; }
};

// Qt menus write a literal ampersand as "&&", so "Cut && Paste" comes back as "Cut & Paste". A
// single "&" that marks a shortcut letter stays in the text.
QString shownTitle(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The title of the window's menu item of a command, as its menu shows it.
std::optional<QString> menuTitle(QMainWindow* main, const QString& command) {
    // Stays without a value when there is no such item, which keeps a missing command apart from
    // one with an empty title. The callback writes to this local, so it has to run before
    // readCommandItem returns.
    std::optional<QString> title;
    readCommandItem(main, command, [&](QAction* item) {
        if (item) title = shownTitle(item->text());
    });
    return title;
}

// Finds a button by its object name, hidden ones included, so callers that care have to ask about
// visibility themselves. Null when the pane, its header or the button is missing.
HoverButton* headerButton(FolderViewController* pane, const QString& name) {
    HeaderView* header = pane ? pane->header() : nullptr;
    return header ? header->findChild<HoverButton*>(name) : nullptr;
}

// The box is called "tick" whatever the row, so the row has to be found first by its own name;
// searching the page for "tick" directly could give another item's box.
QCheckBox* customiserTick(HeaderCustomiser* page, HeaderItem item) {
    QWidget* row = page ? page->findChild<QWidget*>(QStringLiteral("headerRow-") + toString(item)) : nullptr;
    return row ? row->findChild<QCheckBox*>(QStringLiteral("tick")) : nullptr;
}

// The header customiser through its own page (opened from the header's
// right-click menu), the desktop entry's disk-image types, phone rows of the
// sidebar, and menu titles in another language.
Task<void> headerAndDesktopChecks(Run& run) {
    FolderViewController* pane = run.pane;
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5,
                   [&] { return run.pane && visibleNames(run.pane).contains(QStringLiteral("alpha.txt")); });
    // The pane may have been closed during the wait, so run.pane is asked again before the plain
    // pointer is used further.
    if (!run.pane) co_return;
    const QList<HeaderItem> saved = HeaderLayout::items();
    // The clicks below flip ticks and the expected list is fixed, so both hold only when starting
    // from the standard layout. The user's own layout is kept in `saved` until the end of the
    // header steps.
    HeaderLayout::reset();

    // A right click on the header's own surface: "Customise Header…".
    HeaderView* header = pane->header();
    // The event is aimed at the middle of the title, in the header's own coordinates, or near the
    // corner when there is no title. It is sent to the header itself, and sendEvent returns after
    // it is handled, so the menu must already be the active popup on the next line.
    if (header) {
        QWidget* surface = header->findChild<QWidget*>(QStringLiteral("title"));
        const QPoint at = surface ? surface->mapTo(header, surface->rect().center()) : QPoint(4, 4);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->mapToGlobal(at));
        QCoreApplication::sendEvent(header, &event);
    }
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* customise = titledItem(popup, L("Customise Header…"));
    if (customise) customise->trigger();
    // Triggering an action from code doesn't close its menu the way a click does, and an open
    // popup would catch the clicks that follow.
    if (popup) popup->close();
    QPointer<HeaderCustomiser> page;
    const bool opened = co_await until(5, [&] {
        const QList<HeaderCustomiser*> shown = views<HeaderCustomiser>(pane);
        page = shown.isEmpty() ? nullptr : shown.first();
        return page && toolShown(pane, QStringLiteral("customise-header"));
    });
    check(QStringLiteral("Customise Header opens over the pane from the header's right-click menu"), opened);

    // Tick Quick Look; untick New and the folder buttons.
    co_await wait(0.2); // laid out
    // From the standard layout this adds Quick Look and removes two parts, which leaves the view
    // switch, the inspector and Quick Look. The check below compares lists, so the order counts
    // too: the added button comes last.
    for (HeaderItem item : {HeaderItem::quickLook, HeaderItem::newItem, HeaderItem::folderButtons})
        if (!clickWhereShown(customiserTick(page, item)))
            diag(QStringLiteral("no tick shown for ") + toString(item));
    co_await until(2, [&] { return headerButton(pane, QStringLiteral("quickLook:")) != nullptr; });
    HoverButton* quickLook = headerButton(pane, QStringLiteral("quickLook:"));
    check(QStringLiteral("a button chosen for the header appears in the pane's header"),
          quickLook && !quickLook->isHidden() &&
              HeaderLayout::items() ==
                  QList<HeaderItem>{HeaderItem::viewSwitch, HeaderItem::inspector, HeaderItem::quickLook});
    // A pane opened afterwards, and every pane already there, show it too.
    // (wide enough that each of two panes keeps the regular header, which is
    // the one that has room for optional buttons)
    const bool wasSingle = run.window && run.window->panes().size() == 1;
    QWidget* top = run.window ? run.window->window() : nullptr;
    const QSize size = top ? top->size() : QSize();
    if (top) top->resize(std::max(size.width(), 1400), size.height());
    // The command is a toggle, so it is chosen only when there is one pane; with two already there
    // it would take one away.
    if (wasSingle) chooseMenuItem(run.window, QStringLiteral("toggleDualPane:"));
    const auto everyHeaderShows = [&] {
        // With fewer than two panes the answer is no, so a second pane that failed to open can't
        // pass as every header showing the button.
        if (!run.window || run.window->panes().size() < 2) return false;
        for (FolderViewController* each : run.window->panes()) {
            HoverButton* button = headerButton(each, QStringLiteral("quickLook:"));
            // Asks whether the button would show if the pane did, so a part of the header hidden
            // for lack of room counts as missing, while the state of the window around the pane
            // doesn't matter.
            if (!button || !button->isVisibleTo(each)) return false;
        }
        return true;
    };
    const bool everyHeader = co_await until(3, everyHeaderShows);
    if (!everyHeader && run.window)
        for (FolderViewController* each : run.window->panes()) {
            HoverButton* button = headerButton(each, QStringLiteral("quickLook:"));
            diag(QStringLiteral("pane %1 wide: quick look %2")
                     .arg(each->width())
                     .arg(!button                     ? QStringLiteral("missing")
                          : button->isVisibleTo(each) ? QStringLiteral("shown")
                                                      : QStringLiteral("hidden")));
        }
    check(QStringLiteral("a button chosen for the header appears in every pane's header"), everyHeader);
    // Goes back to one pane only if this function opened the second and there are still two.
    // Toggling with one pane left would open another.
    if (wasSingle && run.window && run.window->panes().size() == 2)
        chooseMenuItem(run.window,
                       QStringLiteral("toggleDualPane:")); // the first pane stays active and stays
    if (top) top->resize(size);
    HoverButton* newItem = headerButton(pane, QStringLiteral("new"));
    // A part that is off may be absent or merely hidden; both count as taken off.
    check(QStringLiteral("a part taken off the header is hidden"), !newItem || newItem->isHidden());
    if (page)
        if (!clickWhereShown(page->findChild<QAbstractButton*>(QStringLiteral("headerCustomiserReset"))))
            diag(QStringLiteral("Reset to Standard is not shown"));
    co_await until(2, [&] { return !headerButton(pane, QStringLiteral("quickLook:")); });
    // Looked up again rather than reusing the earlier pointer, because Reset may have rebuilt the
    // header. This time a missing button is a failure.
    newItem = headerButton(pane, QStringLiteral("new"));
    check(QStringLiteral("Reset puts the standard header back"),
          HeaderLayout::items() == HeaderLayout::standardLayout() &&
              !headerButton(pane, QStringLiteral("quickLook:")) && newItem && !newItem->isHidden());
    ToolWindow::close(QStringLiteral("customise-header"));
    // Reset has just put the standard layout in force, so the saved one needs setting again only
    // when it was something else.
    if (saved != HeaderLayout::standardLayout()) HeaderLayout::setItems(saved);

    // The desktop entry says Kestrove opens disk images.
    auto looking = offThread([] {
        // There are three outcomes: no value when the desktop knows no entry for this program,
        // which is skipped and not failed, otherwise true or false for whether both image types
        // list it.
        const std::optional<OpenWith::Application> own =
            OpenWith::application(QString::fromLatin1(DefaultViewer::desktopId));
        if (!own) return std::optional<bool>();
        bool both = true;
        for (const char* type : {DiskImageHandler::cdImageType, DiskImageHandler::rawImageType}) {
            // Starts again for each type, so being listed for one kind of image can't make up for
            // being absent from the other.
            bool listed = false;
            for (const OpenWith::Application& app : OpenWith::applications(QString::fromLatin1(type), 1000))
                listed = listed || app.id == own->id;
            both = both && listed;
        }
        return std::optional<bool>(both);
    });
    const std::optional<bool> declared = co_await looking;
    if (declared)
        check(QStringLiteral("Kestrove can be chosen to open disk images"), *declared);
    else
        skip(QStringLiteral(
            "Kestrove can be chosen to open disk images: this build is not installed, so the desktop "
            "has no entry for it to read"));

    // Phone rows: the sidebar's Phones section is there exactly while a
    // phone is, and a click on a phone's row shows what is on it.
    QPointer<SidebarController> sidebar =
        run.window && run.window->split() ? run.window->split()->findChild<SidebarController*>() : nullptr;
    // Also false when there is no sidebar at all, which is why the wait for the section to go asks
    // for the sidebar separately.
    const auto phonesShown = [&] {
        return sidebar && sidebar->contentsForTesting().contains(QStringLiteral("Phones"));
    };
    // Has to be read before the camera is added. A real phone attached during the run makes it
    // false, and with it the check at the end of these steps.
    const bool noneAtFirst = PhoneDevices::shared().phones().isEmpty() && !phonesShown();
    // A folder acting as the camera, with one photo and a file that isn't one.
    const QByteArray cameraFolder = FileUrl::joinPath(
        FileUrl::parentPath(run.root),
        "kestrove-e2e-camera-" +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(6));
    // The folder lies beside the browsed root, not in it, so it doesn't turn up in the pane. No
    // step here deletes it; it is left to the run's scratch list.
    run.scratch.append(cameraFolder);
    auto filming = offThread([cameraFolder] {
        LocalFolder::makeFolders(FileUrl::joinPath(cameraFolder, "DCIM/100TEST"));
        // Neither file holds a real picture, so the photo has to be recognised without its
        // contents being readable as one. The text file is there to be left out: the page must
        // show one row and "1 photo or video".
        return AtomicFile::write(FileUrl::joinPath(cameraFolder, "DCIM/100TEST/IMG_0001.JPG"), "a photo",
                                 0644) &&
               AtomicFile::write(FileUrl::joinPath(cameraFolder, "DCIM/100TEST/notes.txt"), "no photo", 0644);
    });
    co_await filming;
    // libgphoto2's Directory Browse driver on a "disk:" port treats a folder as a camera, so the
    // phone code runs without a device being plugged in.
    const PhoneDevicePtr camera = GphotoDevices::make(
        QStringLiteral("Directory Browse"), QStringLiteral("disk:") + QString::fromUtf8(cameraFolder));
    PhoneDevices::shared().added(camera);
    const bool shownWhenOn = co_await until(15, [&] {
        return phonesShown() && sidebar->contentsForTesting().value(QStringLiteral("Phones")).size() == 1;
    });
    // The row is clicked only after it was seen, and seeing it needs a sidebar, so the pointer
    // isn't null here.
    const bool clicked = shownWhenOn && clickSidebarRow(sidebar, PhoneDevices::url(*camera));
    QPointer<PhoneLibraryView> library;
    const bool listed = clicked && co_await until(30, [&] {
                            library =
                                run.window ? run.window->window()->findChild<PhoneLibraryView*>() : nullptr;
                            return library && library->isVisible() && library->grid() &&
                                   library->grid()->model() && library->grid()->model()->rowCount() == 1 &&
                                   library->statusLabel()->text() == QStringLiteral("1 photo or video");
                        });
    if (!listed)
        diag(QStringLiteral("the phone's row: clicked=%1, its page reads %2")
                 .arg(clicked)
                 .arg(library ? library->statusLabel()->text() : QStringLiteral("(no page)")));
    if (run.pane) run.pane->hideOverlay();
    // Undoes the call to added above. No return lies between the two, so the camera leaves the
    // shared list even when a check on the way failed.
    PhoneDevices::shared().removed(camera);
    const bool goneAfter = co_await until(15, [&] { return sidebar && !phonesShown(); });
    check(QStringLiteral("a phone row is handled by the phone browser, and no phone means no Phones section"),
          noneAtFirst && shownWhenOn && listed && goneAfter);

    // Localisation: the English texts are the program's own; a window opened
    // in another language shows its menu titles in that language.
    skip(QStringLiteral(
        "an English strings table: the program's English texts are its source texts, which need "
        "no table on Linux"));
    // Installed before the window opens, so that its menus are built with the marked texts. Qt
    // doesn't take ownership of an installed translator, so it is removed and deleted by hand
    // below.
    auto* pseudo = new PseudoLanguage;
    QCoreApplication::installTranslator(pseudo);
    QPointer<BrowserWindowController> other =
        BrowserWindowController::open(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] { return other && other->folder() && !other->folder()->session().isLoading(); });
    const std::optional<QString> title =
        menuTitle(other ? qobject_cast<QMainWindow*>(other->window()) : nullptr, QStringLiteral("editInfo:"));
    // The expected title comes from the translator itself. Comparing it with the English source as
    // well keeps the check from passing if the marking had no effect.
    const QString expected = pseudo->translate("Kestrove", "Edit Info…", nullptr, -1);
    if (title != expected)
        diag(QStringLiteral("the menu shows %1").arg(title.value_or(QStringLiteral("nothing"))));
    check(QStringLiteral("menu titles are looked up for translation (pseudo-language on)"),
          title == expected && expected != QStringLiteral("Edit Info…"));
    if (other) other->close();
    // The QPointer turns null when the window's controller is destroyed. The translator is taken
    // out after that, so the window isn't told to change its language back while it closes.
    co_await until(3, [&] { return !other; });
    QCoreApplication::removeTranslator(pseudo);
    delete pseudo;
}

// Null when the pane shows its files in another view, since the cast then fails; a null pane gives
// null too.
ListViewController* listView(FolderViewController* pane) {
    return pane ? dynamic_cast<ListViewController*>(pane->fileView()) : nullptr;
}

// The height of the list's first row as it is laid out.
int firstRowHeight(FolderViewController* pane) {
    // Gives 0 while there is no list, no model or no row. That is none of the heights waited for
    // (28, 34 and 46), so a wait simply goes on until the list is ready.
    ListViewController* list = listView(pane);
    if (!list || !list->outlineView() || !list->outlineView()->model()) return 0;
    QAbstractItemModel* model = list->outlineView()->model();
    if (model->rowCount() == 0) return 0;
    return list->outlineView()->visualRect(model->index(0, 0)).height();
}

// The value is stored before the notice goes out, so a list that reads the setting on hearing it
// gets the new size.
void storeRowSize(int size) {
    UserDefaults::standard().setValue(ListRowSizes::settingKey, size);
    NotificationCenter::shared().post(ListRowSizes::didChange);
}

// Name and command go in as given, so quoting a path in the command is up to the caller. Only an
// entry made with `folders` says that it opens folders.
QByteArray desktopEntry(const QByteArray& name, const QByteArray& exec, bool folders) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" +
           (folders ? QByteArray("MimeType=inode/directory;\n") : QByteArray());
}

// List row sizes by the keyboard and the View menu, then Open With for a
// folder with applications of the run's own (a terminal that notes what it
// was asked to open, and an entry of this program).
Task<void> rowsAndOpenWith(Run& run) {
    FolderViewController* pane = run.pane;
    const int savedSize = int(ListRowSizes::current());
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(run.root, true));
    pane->setViewMode(ViewMode::list, false);
    co_await until(5, [&] {
        return run.pane && listView(pane) && visibleNames(pane).contains(QStringLiteral("alpha.txt"));
    });
    if (!run.pane || !listView(pane)) {
        check(QStringLiteral("list view for the row-size checks"), false);
        // The function changes the row size in the steps below; both ways out store the size it
        // found at the start.
        storeRowSize(savedSize);
        co_return;
    }
    // Size 1 is the standard one, 34 high. Starting from it, one step up gives 46, and two steps
    // down from there give 34 and then 28.
    storeRowSize(1);
    co_await until(2, [&] { return firstRowHeight(pane) == 34; });
    check(QStringLiteral("list rows start at the standard 34 pt"), firstRowHeight(pane) == 34);
    focusFileView(pane);
    press(Qt::Key_Equal, Qt::ControlModifier);
    co_await until(2, [&] { return firstRowHeight(pane) == 46; });
    check(QStringLiteral("Bigger Rows makes list rows 46 pt"),
          ListRowSizes::current() == ListRowSize::large && firstRowHeight(pane) == 46);
    // Already at the largest size, so a further step must leave it there and not wrap round to the
    // smallest.
    press(Qt::Key_Equal, Qt::ControlModifier);
    check(QStringLiteral("Bigger Rows stops at the largest size"),
          ListRowSizes::current() == ListRowSize::large);
    press(Qt::Key_Minus, Qt::ControlModifier);
    press(Qt::Key_Minus, Qt::ControlModifier);
    co_await until(2, [&] { return firstRowHeight(pane) == 28; });
    check(QStringLiteral("Smaller Rows makes list rows 28 pt"),
          ListRowSizes::current() == ListRowSize::small && firstRowHeight(pane) == 28);
    auto* main = run.window ? qobject_cast<QMainWindow*>(run.window->window()) : nullptr;
    // The command keeps its icon name in list view, and it is the title that changes. The list is
    // at its smallest size here, so Bigger must be on and Smaller off.
    const std::optional<QString> bigger = menuTitle(main, QStringLiteral("biggerIcons:"));
    const bool smallerOn = menuItemEnabled(run.window, QStringLiteral("smallerIcons:"));
    check(QStringLiteral(
              "in list view the menu item reads Bigger Rows, and Smaller Rows is off at the smallest size"),
          bigger == L("Bigger Rows") && menuItemEnabled(run.window, QStringLiteral("biggerIcons:")) &&
              !smallerOn);
    // At the largest size a name is drawn in a 15-point font: the rename
    // field over a name shows it in the row's name font.
    press(Qt::Key_Equal, Qt::ControlModifier);
    // The second of two steps up from the smallest size: 28 to 34, then 34 to 46.
    press(Qt::Key_Equal, Qt::ControlModifier);
    co_await until(2, [&] { return firstRowHeight(pane) == 46; });
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    press(Qt::Key_F2);
    // F2 puts the focus in the rename field. If it didn't, the size below is 0 and the check
    // fails. A font of 11.25 points gives 11.25 × 96 / 72 = 15.
    auto* renaming = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Design points are device-independent pixels (Qt's points are 1/72 inch at 96 dots).
    const double points = renaming ? renaming->font().pointSizeF() * 96.0 / 72.0 : 0;
    // Escape leaves the name as it was; the file is looked for again by other steps. The font is
    // read first, because the field may be gone after this.
    if (renaming) press(Qt::Key_Escape);
    if (std::abs(points - 15) > 0.01)
        diag(QStringLiteral("the name is drawn at %1 design points").arg(points));
    check(QStringLiteral("a large row draws its name in a bigger font"), std::abs(points - 15) <= 0.01);
    storeRowSize(savedSize);

    // Applications of the run's own, in the private home's applications folder.
    const QByteArray folder = run.path("OpenWithE2E");
    // Kept apart from the folder that is to be opened, so that the script and its notes aren't
    // inside it.
    const QByteArray tool = run.path("OpenWithAppE2E");
    const QByteArray marker = FileUrl::joinPath(tool, "opened.txt");
    const QByteArray apps = FileUrl::joinPath(SupportPaths::dataHome(), "applications");
    // An entry in the user's applications folder takes precedence over a system one with the same
    // id, so Terminal means the run's script even where the real one is installed.
    const QByteArray terminalEntry = FileUrl::joinPath(apps, "org.gnome.Terminal.desktop");
    const QByteArray ownEntry = FileUrl::joinPath(apps, DefaultViewer::desktopId);
    auto making = offThread([=] {
        LocalFolder::makeFolders(folder);
        LocalFolder::makeFolders(tool);
        LocalFolder::makeFolders(apps);
        const QByteArray script = FileUrl::joinPath(tool, "terminal.sh");
        // The script adds one line for each argument, so the notes tell how many things it was
        // given as well as which. It needs the execute bits of 0755 to be started.
        AtomicFile::write(
            script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + marker + "'; done\n", 0755);
        // %F hands over plain paths rather than addresses, which is what the comparison at the end
        // expects. The entry names no folder type, so Terminal has to be offered without claiming
        // one.
        AtomicFile::write(terminalEntry, desktopEntry("Terminal", '"' + script + "\" %F", false), 0644);
        // This entry claims folders, so the program would be a natural choice for one. That gives
        // the check that it is left out something to prove.
        AtomicFile::write(ownEntry, desktopEntry("Kestrove", "kestrove %U", true), 0644);
        return true;
    });
    co_await making;
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("OpenWithE2E")); });
    co_await selectByName(pane, QStringLiteral("OpenWithE2E"));

    // The right-click menu's Open With, read once its applications arrived
    // (the desktop notices new entries on its own; asked again until then).
    std::unique_ptr<QMenu> menu;
    // Belongs to `menu`, so it is valid only as long as that menu is. The loop replaces both
    // without a wait in between, and the menu is kept until an application has been chosen.
    QMenu* openWith = nullptr;
    QStringList titles;
    // Separators are noted as empty texts, so their position can be checked. A submenu that isn't
    // filled yet leaves the list empty and counts as not ready.
    const auto read = [&] {
        titles.clear();
        if (!openWith || !openWith->property("kestroveFilled").toBool()) return false;
        for (QAction* action : openWith->actions())
            titles.append(action->isSeparator() ? QString() : shownTitle(action->text()));
        return titles.contains(QStringLiteral("Terminal"));
    };
    // Up to ten menus are built, and each gets a second to fill. An old menu wouldn't pick up an
    // entry noticed later, so a new one is asked for.
    for (int attempt = 0; attempt < 10 && !read(); ++attempt) {
        focusFileView(pane);
        menu.reset(pane->contextMenu(pane->selectedItems()));
        QAction* item = titledItem(menu.get(), L("Open With"));
        openWith = item ? item->menu() : nullptr;
        co_await until(1, read);
    }
    check(QStringLiteral("a folder has Open With"), openWith != nullptr);
    check(QStringLiteral("Open With for a folder lists Terminal"),
          titles.contains(QStringLiteral("Terminal")));
    // An empty list would satisfy this as well; the check for Terminal just before is what shows
    // that there were titles to look through.
    check(QStringLiteral("Open With for a folder leaves Kestrove out"),
          std::none_of(titles.begin(), titles.end(),
                       [](const QString& t) { return t.startsWith(u"Kestrove"); }));
    // The list has to end as in "Terminal", "", "Other…", where the empty text is the separator.
    // The size is tested first so that the last but one exists.
    check(QStringLiteral("Open With for a folder ends with Other…"),
          titles.size() >= 2 && titles.last() == L("Other…") && titles.at(titles.size() - 2).isEmpty());
    if (!titles.isEmpty()) info(QStringLiteral("Open With offers: ") + titles.join(QStringLiteral(" | ")));
    if (QAction* terminal = titledItem(openWith, QStringLiteral("Terminal"))) terminal->trigger();
    QByteArray opened;
    const QByteArray real = FileUrl::path(FileUrl::standardized(FileUrl::fromPath(folder, true)));
    const double openLimit = waitLimit(10);
    QElapsedTimer opening;
    opening.start();
    // The application runs on its own, so its notes are looked for until they hold something. A
    // file that isn't there yet reads as empty and the wait goes on.
    while (opened.isEmpty() && opening.elapsed() < qint64(openLimit * 1000)) {
        co_await wait(0.2);
        auto reading = offThread([marker] {
            QFile file(QString::fromUtf8(marker));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        });
        opened = co_await reading;
    }
    // Both paths have their symbolic links resolved, so one folder reached in two ways compares
    // equal. A path that doesn't exist resolves to an empty text, hence the test below that the
    // wanted one isn't empty.
    const QByteArray resolved = QFileInfo(QString::fromUtf8(opened.trimmed())).canonicalFilePath().toUtf8();
    const QByteArray wanted = QFileInfo(QString::fromUtf8(real)).canonicalFilePath().toUtf8();
    if (resolved != wanted) diag(QStringLiteral("the application was given: ") + QString::fromUtf8(opened));
    // A line break left after trimming would mean that more than one argument arrived, such as the
    // folder together with something else.
    check(QStringLiteral("choosing an app opens the folder itself"),
          !wanted.isEmpty() && resolved == wanted && !opened.trimmed().contains('\n'));
    // Takes the submenu and its actions with it, so `openWith` must not be used after this.
    menu.reset();

    // The entries have to go as well as the folders, or later Open With menus would go on offering
    // the run's script as Terminal.
    auto removing = offThread([=] {
        LocalFolder::removeFile(terminalEntry);
        LocalFolder::removeFile(ownEntry);
        removeAt(tool);
        return removeAt(folder);
    });
    co_await removing;
}

} // namespace

// Runs the steps one after another, as they share the one pane. The pane is asked for again
// between them because a step may have closed it, and the header and row steps run only if Edit
// Info opened.
Task<void> extrasGroup(Run& run) {
    if (!run.pane) co_return;
    handoffChecks();
    run.pane->hideOverlay();
    run.pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5,
                   [&] { return run.pane && visibleNames(run.pane).contains(QStringLiteral("alpha.txt")); });
    co_await sizeAlertSteps(run);
    if (!run.pane) co_return;
    auto editing = editInfo(run);
    const bool opened = co_await editing;
    if (opened && run.pane) {
        co_await headerAndDesktopChecks(run);
        if (run.pane) co_await rowsAndOpenWith(run);
    }
    if (run.pane) run.pane->hideOverlay();
    // The pane goes back to the root before the Edit Info folder is deleted, so it isn't left
    // showing a folder that vanishes.
    if (run.pane) run.pane->goTo(FileUrl::fromPath(run.root, true));
    // The path is worked out here, when the lambda is made, so the worker gets its own copy and
    // doesn't touch `run`.
    auto removing = offThread([folder = run.path("EditInfoE2E")] { return removeAt(folder); });
    co_await removing;
}

} // namespace E2E
