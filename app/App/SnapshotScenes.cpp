// Scenes of the screenshot driver: the workspace features, the tool pages and
// folder features, and the polish scenes (share link, tour, edit, scrub).
#include "App/SnapshotScenes.h"

#include "App/CommandRouter.h"
#include "App/SelfCheckModule.h"
#include "App/Snapshot.h"
#include "App/WorkspaceOffer.h"
#include "App/Workspaces.h"
#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabStyle.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/PlacesLog.h"
#include "FileOps/Rules/PlainCommands.h"
#include "Finders/MeaningSearchPage.h"
#include "Housekeeping/DeleteAfter.h"
#include "Housekeeping/Housekeeping.h"
#include "Media/LookAlikeWindow.h"
#include "Places/PlacesHistory.h"
#include "Places/RecentPlaces.h"
#include "Preview/EditableText.h"
#include "Preview/VideoScrubber.h"
#include "Share/ShareLinkPage.h"
#include "Share/ShareLinks.h"
#include "Sidebar/LiveSidebar.h"
#include "Support/LiveSearches.h"
#include "Support/Preferences.h"
#include "Tools/Compare/FolderDiffModel.h"
#include "Tools/Compare/FolderDiffPage.h"
#include "Tools/EditInfo/PhotoDatesWindow.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "Windows/StackButton.h"
#include "platform/Date.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove::Snapshot {

namespace {

// Either sign is enough: ".env" is left out even when its hidden flag is not set.
bool scenesHidden(const FileItem& item) {
    return item.name.startsWith(u'.') || (item.flags & FileItem::hiddenFlag);
}

// Lists a folder on its volume's pool and hands the records to `done` on the GUI thread.
void scenesList(const QUrl& folder, std::function<void(QList<FileItem>)> done) {
    // The caller goes on before the listing is done, so `done` must not refer to the caller's
    // local variables, and a pane it needs has to be held by a guarded pointer.
    WorkPools::run(
        WorkPools::forUrl(folder), qApp, [folder] { return DirectoryLister::list(folder); }, std::move(done));
}

// Builds the URL only; whether the folder exists is not looked at here.
QUrl scenesHomeFolder(const char* name) {
    return FileUrl::fromPath(FileUrl::joinPath(SupportPaths::home(), name), true);
}

} // namespace

// MARK: - Workspace scenes

bool WorkspaceSnapshots::handles(const QString& word) {
    // The colon belongs to the prefix, so a scene without an argument is still written "places:"
    // or "stack:".
    for (const char* prefix : {"places:", "stack:", "tab:", "offer:"})
        if (word.startsWith(QLatin1String(prefix))) return true;
    return false;
}

// Empty parts are kept, so positions are fixed: "tab::red" has the parts "tab", "" and "red",
// which leaves the name alone and sets the colour. value() gives an empty string for a part that
// is not there.
void WorkspaceSnapshots::run(const QString& word) {
    const QStringList parts = word.split(u':');
    BrowserWindowController* window =
        BrowserWindowController::all().isEmpty() ? nullptr : BrowserWindowController::all().first();
    FolderViewController* pane = window ? window->folder() : nullptr;
    const QString scene = parts.value(0);
    if (scene == u"places") {
        QList<FileItem> items;
        QUrl folder = pane ? pane->folder() : home();
        if (pane)
            for (const FileItem& item : pane->visibleItems())
                items.append(item);
        QStringList places, files;
        // Takes at most five folders and five files of the pane, in its own order, so that the
        // history shows paths from the staged home.
        for (const FileItem& item : items) {
            if (scenesHidden(item)) continue;
            if (item.kind == FileItem::Kind::folder) {
                if (places.size() < 5) places.append(FileName::decode(FileUrl::path(item.url())));
            } else if (files.size() < 5) {
                files.append(FileName::decode(FileUrl::path(item.url())));
            }
        }
        // The pane's own folder is added after the limit of five, so there is at least one place
        // even when the pane is empty or absent.
        places.append(FileName::decode(FileUrl::path(folder)));
        // Built from nothing and handed over whole below, so the scene does not mix with what the
        // shared history held before.
        PlacesLog log;
        const double now = Date::now().unixSeconds();
        static const QStringList changes = {QStringLiteral("Copied"), QStringLiteral("Renamed"),
                                            QStringLiteral("Moved")};
        // Four days, counted back from now in steps of 86400 seconds. The third place (i = 2) on
        // the second day (d = 1) was visited 86400 + 600 + 3400 = 90400 seconds ago.
        for (int d = 0; d < 4; ++d) {
            for (qsizetype i = 0; i < places.size(); ++i)
                log.note(PlaceEvent::Kind::visited, places[i], {},
                         Date::fromUnix(now - d * 86400.0 - 600 - double(i) * 1700));
            for (qsizetype j = 0; j < files.size(); ++j) {
                // Files alternate by day: with five of them, days 0 and 2 get the files 0, 2 and
                // 4, days 1 and 3 get 1 and 3.
                if ((j + d) % 2 != 0) continue;
                const Date at = Date::fromUnix(now - d * 86400.0 - 300 - double(j) * 2300);
                // Files 0 and 3 are logged as changed, the others as opened. The kind of change
                // moves on with the day: file 0 is "Copied" on day 0 and "Moved" on day 2, file 3
                // is "Renamed" on day 1.
                if (j % 3 != 0)
                    log.note(PlaceEvent::Kind::opened, files[j], {}, at);
                else
                    log.note(PlaceEvent::Kind::changed, files[j], changes[(j + d) % 3], at);
            }
        }
        // The log has to be in place before the page is shown from it.
        PlacesHistory::shared().setLog(log);
        RecentPlaces::show();
        return;
    }
    if (scene == u"stack") {
        if (pane) {
            // The stack gets the first four items that are not hidden, then one more from inside
            // the first folder, so that it holds items from two places.
            QList<QUrl> first;
            for (const FileItem& item : pane->visibleItems()) {
                if (scenesHidden(item)) continue;
                if (first.size() < 4) first.append(item.url());
            }
            FileStackCenter::shared().add(first);
            for (const FileItem& item : pane->visibleItems()) {
                if (item.kind != FileItem::Kind::folder) continue;
                // That folder is read on a worker, so its item joins the stack later, possibly
                // after the panel below is already up. The callback uses the shared stack only and
                // holds nothing of this call.
                scenesList(item.url(), [](QList<FileItem> inside) {
                    for (const FileItem& f : inside)
                        if (!scenesHidden(f)) {
                            FileStackCenter::shared().add({f.url()});
                            break;
                        }
                });
                break;
            }
        }
        if (parts.value(1) == u"list") {
            // The panel is a window of its own and can outlive the pane; the list then gets a null
            // pointer from its callback instead of a dangling one.
            QPointer<FolderViewController> target = pane;
            // The stay-on-top flag is what makes chooseWindow() pick this panel for the picture.
            // It has no parent, so it deletes itself on closing.
            auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
            // Keeps the browser window active, so that the panel does not take the focus from it.
            panel->setAttribute(Qt::WA_ShowWithoutActivating);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            auto* layout = new QVBoxLayout(panel);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new StackList(
                FileStackCenter::shared(), [target]() -> FolderViewController* { return target.data(); }, [] {}));
            // At least 340 by 200, more where the content asks for it: a hint of 300 by 420 gives
            // 340 by 420.
            panel->resize(panel->sizeHint().expandedTo(QSize(340, 200)));
            if (QScreen* screen = QGuiApplication::primaryScreen())
                panel->move(screen->availableGeometry().center() - panel->rect().center());
            panel->show();
        }
        return;
    }
    if (scene == u"tab") {
        if (!window) return;
        // "tab:Taxes:red" names the tab "Taxes" and takes the colour from "red". What the word
        // leaves out stays at the defaults of a new style, and the result replaces the tab's style
        // as a whole.
        TabStyle style;
        if (parts.size() > 2) style.colour = tabColourFromString(parts[2]);
        if (parts.size() > 1 && !parts[1].isEmpty()) style.name = parts[1];
        TabStyles::set(window, style);
        return;
    }
    if (scene == u"offer") {
        if (!pane) return;
        const QString name = parts.size() > 1 ? parts[1] : QStringLiteral("Client work");
        // The user's list is copied before anything is changed and put back at the end of the
        // scene. Until then the stored list contains the staged workspace.
        const QList<Workspaces::Workspace> before = Workspaces::all();
        QList<Workspaces::Workspace> staged;
        // A workspace that already has this name is left out, so the list holds the name once,
        // with the staged folders.
        for (const Workspaces::Workspace& w : before)
            if (w.name != name) staged.append(w);
        Workspaces::Workspace workspace;
        workspace.name = name;
        // Its second folder is not the pane's parent, where the scene steps back to before it returns.
        workspace.windows = {QStringList{FileName::decode(FileUrl::path(pane->folder())),
                                         FileName::decode(FileUrl::path(home())) + QStringLiteral("/Pictures")}};
        staged.append(workspace);
        Workspaces::setAll(staged);
        // Clears what the offer remembers, so that an earlier offer in the same run does not keep
        // this one from appearing.
        WorkspaceOffer::shared().resetForTesting();
        const QUrl folder = pane->folder();
        QPointer<FolderViewController> weak = pane;
        // The pane leaves the folder and enters it again after 400 ms, because the offer answers
        // to arriving in a folder and the pane is already in it.
        pane->goTo(FileUrl::parent(folder));
        QTimer::singleShot(400, qApp, [weak, folder] {
            if (weak) weak->goTo(folder);
        });
        // Later than the return at 400 ms, so the staged workspace is still in the list when the
        // pane arrives.
        QTimer::singleShot(800, qApp, [before] { Workspaces::setAll(before); });
        return;
    }
}

// MARK: - Tools and folder features

namespace {

// False means that the name is not one of these or that there is no pane. A known name returns
// true even when there was nothing to do, such as a missing argument or a command the pane does
// not answer to.
bool scenesFolderFeature(const QString& name, const std::optional<QString>& argument, FolderViewController* pane) {
    if (!pane) return false;
    if (name == u"notes" || name == u"notesedit") {
        // A line break is written as a backslash and an "n" in the action word: "first\nsecond"
        // becomes two lines.
        const QString text = argument.value_or(QString()).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        PaneExtras* extras = pane->extras();
        FolderNotesStrip* strip = extras ? extras->notes() : nullptr;
        if (!strip) return true;
        // Editing is begun only when it isn't under way, and the editor is asked for afterwards,
        // since it may not exist before.
        if (!strip->isEditing()) strip->beginEditing();
        if (strip->editor()) strip->editor()->setPlainText(text);
        strip->apply();
        strip->saveNow();
        // "notes" goes on to close the editor and pictures the finished strip; "notesedit" stops
        // here and leaves the editor open.
        if (name == u"notes") {
            // Done, as the strip's own button leaves the editor.
            strip->saveNow();
            // Pressing the visible button takes the same road as a user would. The loop ends at
            // the first match, as the click may change the strip's buttons.
            for (QAbstractButton* button : strip->findChildren<QAbstractButton*>())
                if (button->isVisible() && button->text() == L("Done")) {
                    button->click();
                    break;
                }
            strip->apply();
        }
        return true;
    }
    if (name == u"pin") {
        if (!argument || argument->isEmpty()) return true;
        // Only the last name counts, and a final slash is ignored: "Docs/Plan/" gives "Plan". The
        // item is then taken from the pane's current folder, whatever folder the argument named.
        const QString last = argument->section(u'/', -1, -1, QString::SectionSkipEmpty);
        // Selected first, because the command that follows works on the selection.
        pane->select({FileUrl::appending(pane->folder(), last)}, false);
        if (pane->respondsTo(QStringLiteral("pinToTop:"))) pane->perform(QStringLiteral("pinToTop:"));
        return true;
    }
    if (name == u"project" || name == u"searches") {
        const QString command = name == u"project" ? QStringLiteral("showProjectPage:") : QStringLiteral("showLiveSearches:");
        if (pane->respondsTo(command)) pane->perform(command);
        return true;
    }
    if (name == u"diff") {
        // "~/A|~/B" gives the left and the right folder. Empty pieces are dropped, so "|~/B" makes
        // ~/B the first folder and leaves the second unset.
        const QStringList parts = argument.value_or(QString()).split(u'|', Qt::SkipEmptyParts);
        const auto folder = [&parts](int i) -> std::optional<QUrl> {
            if (i >= parts.size()) return std::nullopt;
            QString path = parts[i];
            if (path.startsWith(QStringLiteral("~/")) || path == u"~")
                path = FileName::decode(SupportPaths::home()) + path.mid(1);
            return FileUrl::fromPath(FileName::encode(path), true);
        };
        FolderDiffPage::show(folder(0), folder(1), nullptr);
        return true;
    }
    if (name == u"diffplan") {
        // Works on the comparison that is open now, so a "diff" has to come earlier in the scene;
        // without one nothing happens.
        if (FolderDiffModel* model = FolderDiffPage::current()) model->propose(FolderDiff::Action::makeRightMatchLeft);
        return true;
    }
    if (name == u"livesearch") {
        // "invoice|Docs" searches for "invoice" in "Docs". The folder text is stored as written,
        // without expanding a tilde.
        const QStringList parts = argument.value_or(QString()).split(u'|', Qt::SkipEmptyParts);
        if (parts.isEmpty()) return true;
        LiveSearch search;
        // A new id each time, so repeating the word makes a separate search rather than changing
        // the earlier one.
        search.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        search.name = LiveSearch::defaultName(parts[0]);
        search.text = parts[0];
        if (parts.size() > 1) search.folder = parts[1];
        LiveSearches::shared().list.add(search);
        LiveSearches::shared().save();
        return true;
    }
    if (name == u"openlive") {
        if (!argument) return true;
        // Compares the exact name and runs the first match. A search made by "livesearch" is named
        // by LiveSearch::defaultName(), so the argument has to be that name and not the search
        // text.
        for (const LiveSearch& search : LiveSearches::shared().list.items)
            if (search.name == *argument) {
                LiveSidebar::run(pane, search);
                break;
            }
        return true;
    }
    return false;
}

// Calls the command directly, not from a timer as the "perform:" word does, so the scene's word
// ends only when the command returns.
void scenesSend(const char* command) {
    CommandRouter::shared().perform(QString::fromLatin1(command));
}

} // namespace

// The names in this chain open pages that can do without a browser window. What is left over goes
// to the folder features, which need a window and a pane. False reaches the caller when none of
// them takes the name.
bool SnapshotTools::run(const QString& name, const std::optional<QString>& argument, BrowserWindowController* window,
                        FolderViewController* pane) {
    // An argument is used as a path just as it is written, with no tilde expanded; without one the
    // named folder of the home is taken.
    const auto folderOr = [&argument](const char* fallback) {
        return argument ? FileUrl::fromPath(FileName::encode(*argument), true) : scenesHomeFolder(fallback);
    };
    if (name == u"inbox") {
        Housekeeping::showInbox();
    } else if (name == u"growth") {
        scenesSend("showDiskGrowth:");
    } else if (name == u"receipts") {
        scenesSend("showReceipts:");
    } else if (name == u"sensitive") {
        scenesSend("showSensitiveFiles:");
    } else if (name == u"meaning") {
        if (argument)
            MeaningSearchPage::show(*argument, pane ? std::optional<QUrl>(pane->folder()) : std::nullopt);
        else
            scenesSend("showMeaningSearch:");
    } else if (name == u"photodates") {
        PhotoDatesWindow::show(folderOr("Pictures"));
    } else if (name == u"lookalike") {
        LookAlikeWindow::run(folderOr("Pictures"), pane);
    } else if (name == u"deleteafter") {
        DeleteAfter::showList();
    } else if (name == u"command") {
        // Relative times in the sentence are read against the present moment. A sentence that
        // can't be parsed opens no preview, yet the word still counts as handled.
        if (const auto command = PlainCommand::parse(argument.value_or(QString()), Date::now()))
            PlainCommands::preview(*command);
    } else if (name == u"timeline") {
        scenesSend("showTimeline:");
    } else if (name == u"problems") {
        scenesSend("showProblems:");
    } else if (name == u"undo") {
        scenesSend("showUndoHistory:");
    } else if (name == u"shortcuts") {
        scenesSend("showShortcuts:");
    } else if (name == u"rename") {
        const QUrl folder = argument ? FileUrl::fromPath(FileName::encode(*argument), true)
                                     : FileUrl::fromPath(SupportPaths::home(), true);
        // The window opens only when the listing arrives, after this function has already returned
        // true.
        scenesList(folder, [](QList<FileItem> items) {
            QList<QUrl> urls;
            // Sorted so that the picture doesn't depend on the order in which the disk lists the
            // names. The comparison goes by character code, which puts "B" before "a".
            std::sort(items.begin(), items.end(),
                      [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
            for (const FileItem& item : items)
                if (!scenesHidden(item)) urls.append(item.url());
            // An open rename window is closed first, so that the new one starts from these files.
            ToolWindow::close(BulkRename::identifier);
            BulkRename::show(urls);
        });
    } else if (name == u"moverule") {
        // show() may give no model; the folder is then left unset.
        const std::shared_ptr<MoveByRuleModel> model = MoveByRule::show();
        if (model) model->setFolder(argument ? FileUrl::fromPath(FileName::encode(*argument), true)
                                             : FileUrl::fromPath(SupportPaths::home(), true));
    } else {
        if (!window) return false;
        return scenesFolderFeature(name, argument, pane);
    }
    return true;
}

// MARK: - Polish

namespace {

// The scene's stand-in bucket "links": the loopback S3 server, its objects in
// the run's private temporary folder. It stays up for the rest of the run
// (the process's end closes it). Its secret is new each run, so no other
// program can write to it.
std::optional<SelfCheckModule::SceneBucket>& sceneBucket() {
    // Empty until the first server has started. Later share scenes find it here and use the same
    // server again.
    static std::optional<SelfCheckModule::SceneBucket> bucket;
    return bucket;
}

// Turns eight bytes of a new UUID into eight lower-case letters: the byte 27 leaves 1 and gives
// "b", 255 leaves 21 and gives "v". The cast to uint8_t matters because char can be signed, and a
// negative remainder would fall outside the letters.
QString sceneSecret() {
    QString word;
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    for (int i = 0; i < 8; ++i)
        word.append(QChar(u'a' + uint8_t(bytes[i]) % 26));
    return word;
}

// Registers the bucket as the chosen link storage, then opens the page and makes the link.
void showWithSceneBucket(const SelfCheckModule::SceneBucket& bucket, const QList<QUrl>& files) {
    // The order counts: the target must be registered before choose() can name its id, and the
    // page must hold the files before make() builds a link for them. Without files the page is
    // shown and no link is made.
    ShareLinks& links = ShareLinks::shared();
    const QUuid id = QUuid::createUuid();
    const S3Client::Config config(bucket.endpoint, bucket.region, QStringLiteral("links"), true, bucket.accessKey,
                                  bucket.secretKey, QString());
    links.testTargets.insert(id, ShareLinks::Target{id, QStringLiteral("links"), QStringLiteral("Cloudflare R2"),
                                                    std::make_shared<S3Client>(config)});
    links.choose(id);
    ShareLinkPage::showFiles(files, nullptr);
    if (!files.isEmpty()) links.make();
}

} // namespace

namespace {
QHash<QString, SnapshotPolish::Scene*>& addedScenes() {
    // Made on first use, so a scene can be added from any point of the start-up. The map does not
    // own the pointers; a scene has to live as long as words can still call it.
    static QHash<QString, SnapshotPolish::Scene*> scenes;
    return scenes;
}
} // namespace

void SnapshotPolish::addScene(const QString& word, Scene* scene) {
    // A second scene for the same word replaces the first.
    addedScenes().insert(word, scene);
}

void SnapshotPolish::run(const QString& action, FolderViewController* pane) {
    // Empty parts are dropped here, unlike in WorkspaceSnapshots::run(), so "scrub::0.3" means the
    // same as "scrub:0.3".
    const QStringList parts = action.split(u':', Qt::SkipEmptyParts);
    const QString first = parts.value(0);
    if (first == u"sharelink" || first == u"sharesetup") {
        QList<QUrl> files;
        // In a remote folder the list stays empty, and the page opens without files.
        if (pane && !pane->session().isRemote())
            for (const QUrl& url : pane->selectedURLs()) {
                // Folders are left out; a path that does not exist is kept.
                const QFileInfo info(FileName::decode(FileUrl::path(url)));
                if (info.exists() && info.isDir()) continue;
                files.append(url);
            }
        if (first == u"sharesetup") {
            ShareLinkPage::showFiles(files, nullptr);
            return;
        }
        // A server from an earlier scene is used again, so a second start isn't needed.
        if (const std::optional<SelfCheckModule::SceneBucket>& bucket = sceneBucket()) {
            showWithSceneBucket(*bucket, files);
            return;
        }
        // The server (the self-check module's) is made and starts listening
        // on a worker; when it can't, the page shows without a link.
        const QString secret = sceneSecret();
        // Read here on the GUI thread and copied into the worker's task together with the secret.
        const QString programFolder = QCoreApplication::applicationDirPath();
        WorkPools::run(
            WorkPools::system(), qApp,
            [secret, programFolder]() -> std::optional<SelfCheckModule::SceneBucket> {
                const QByteArray temporary = SupportPaths::privateTempFolder();
                // Without a private folder there is nowhere to keep the objects, so no server is
                // started and the page opens without a link.
                if (temporary.isEmpty()) return std::nullopt;
                return SelfCheckModule::startSceneBucket(
                    programFolder, FileUrl::joinPath(temporary, QByteArrayLiteral("kestrove-snapshot-bucket")), secret);
            },
            [files](const std::optional<SelfCheckModule::SceneBucket>& bucket) {
                if (!bucket) {
                    ShareLinkPage::showFiles(files, nullptr);
                    return;
                }
                // Stored before the page uses it, so that the server outlives this callback and
                // its argument.
                sceneBucket() = bucket;
                showWithSceneBucket(*bucket, files);
            });
        return;
    }
    // Looked up after the share words but before "edit" and "scrub": an added scene can take over
    // the latter two, not the former. It gets all parts, its own word included.
    if (Scene* scene = addedScenes().value(first)) {
        scene->show(parts);
        return;
    }
    if (first == u"edit" || first == u"scrub") {
        QWidget* top = pane ? pane->window() : nullptr;
        if (!top) return;
        if (first == u"edit") {
            // The first editable text found in the pane's window is used; when there is none the
            // word does nothing.
            if (auto* text = top->findChild<EditableText*>()) {
                text->beginEdit();
                // Asked for after beginEdit(), which is expected to put the focus into the editor;
                // if something else has it, no text is typed.
                if (auto* editor = qobject_cast<QTextEdit*>(QApplication::focusWidget())) {
                    // textCursor() returns a copy, but inserting through it changes the document
                    // itself, so the text appears without setting the cursor back.
                    QTextCursor cursor = editor->textCursor();
                    cursor.movePosition(QTextCursor::End);
                    cursor.insertText(QStringLiteral("\nA line typed here."));
                }
            }
        } else if (auto* scrubber = top->findChild<VideoScrubber*>()) {
            bool ok = false;
            // "scrub:0.25" goes to a quarter of the video; a missing or unreadable number goes to
            // the middle. The value is passed on without a limit.
            const double fraction = parts.value(1).toDouble(&ok);
            scrubber->scrub(ok ? fraction : 0.5);
        }
        return;
    }
    // This function returns nothing, so an unknown word is reported through fail(), which gives
    // the run exit status 1.
    fail(QStringLiteral("snapshot: unknown polish action ") + action);
}

} // namespace kestrove::Snapshot
