/*
 * Plays a scripted scene on the GUI thread and saves a picture of the window in front.
 * runIfRequested() parses the arguments and starts step(), which takes one word off the list,
 * hands it to dispatch() and comes back by timer after the pause that the word asked for. No step
 * blocks the event loop for its pause, so listings, animations and dialogs go on between words.
 * When the list is empty, step() draws the window and ends the program. A word that fails is
 * remembered in one flag, which changes the exit status but does not stop the scene.
 */
#include "App/Snapshot.h"

#include "App/CommandRouter.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/Appearance.h"
#include "Finders/MeaningSearchPage.h"
#include "Library/LibraryCenter.h"
#include "Share/PhoneLibrary.h"
#include "Support/ScriptedRun.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>

namespace kestrove::Snapshot {

namespace {

// Only "~" itself and "~/…" are expanded: "~/a.png" becomes the home path plus "/a.png", as mid(1)
// keeps the slash. "~name/a.png" stays as it is.
QString expandTilde(const QString& path, const QByteArray& home) {
    if (path == u"~") return FileName::decode(home);
    if (path.startsWith(QStringLiteral("~/"))) return FileName::decode(home) + path.mid(1);
    return path;
}

QString argumentAfter(const QStringList& arguments, const QString& word, bool* found = nullptr) {
    const qsizetype at = arguments.indexOf(word);
    if (found) *found = at >= 0;
    if (at < 0 || at + 1 >= arguments.size()) return {};
    return arguments.at(at + 1);
}

// Tells a word that is last or absent from one with a value, which argumentAfter() can't do, since
// it returns an empty string for both and for an empty value.
bool hasNext(const QStringList& arguments, const QString& word) {
    const qsizetype at = arguments.indexOf(word);
    return at >= 0 && at + 1 < arguments.size();
}

// Flushed at once so that the lines already logged are not lost if the program ends abruptly.
void logLine(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool isHiddenOrDot(const FileItem& item) {
    return item.name.startsWith(u'.') || (item.flags & FileItem::hiddenFlag);
}

void step(QStringList words, const Request& request);

} // namespace

QUrl home() {
    return ScriptedRun::home();
}

std::optional<double> scaleArgument(const QStringList& arguments) {
    if (!hasNext(arguments, QStringLiteral("--scale"))) return std::nullopt;
    bool ok = false;
    const double value = argumentAfter(arguments, QStringLiteral("--scale")).toDouble(&ok);
    // Pixel sizes must stay whole numbers a picture can have.
    if (!ok || !std::isfinite(value) || value <= 0 || value > 16) return std::nullopt;
    return value;
}

std::optional<Request> request(const QStringList& arguments, const QByteArray& home) {
    if (!hasNext(arguments, QStringLiteral("--snapshot"))) return std::nullopt;
    Request r;
    r.output = expandTilde(argumentAfter(arguments, QStringLiteral("--snapshot")), home);
    if (hasNext(arguments, QStringLiteral("--actions"))) {
        // The comma always separates, so an action's own argument can't contain one.
        // "go:~/Docs,,dark" gives the two words "go:~/Docs" and "dark".
        for (const QString& word : argumentAfter(arguments, QStringLiteral("--actions")).split(u','))
            if (!word.isEmpty()) r.actions.append(word);
    }
    r.scale = scaleArgument(arguments);
    return r;
}

std::optional<int> selectCount(const QString& argument) {
    bool ok = false;
    const int n = argument.toInt(&ok);
    // toInt() would read "+3" as 3 and "-0" as 0; both are refused, so that only plain digits
    // count as a number. "0" is valid and selects nothing.
    if (!ok || n < 0 || argument.startsWith(u'+') || argument.startsWith(u'-')) return std::nullopt;
    return n;
}

std::optional<QSizeF> sizeArgument(const QString& argument) {
    // "1200x800" gives 1200 by 800. Empty pieces are dropped before counting, so "1200x" has one
    // part and is refused.
    const QStringList parts = argument.split(u'x', Qt::SkipEmptyParts);
    if (parts.size() != 2) return std::nullopt;
    bool okW = false, okH = false;
    const double w = parts[0].toDouble(&okW), h = parts[1].toDouble(&okH);
    if (!okW || !okH || w <= 0 || h <= 0 || w > 20000 || h > 20000) return std::nullopt;
    return QSizeF(w, h);
}

// The order of the tests decides what the picture shows. A visible stay-on-top window wins even
// while a browser window is active, which is how a scene's floating panel gets into the picture.
// Then comes the active window if it is wider than 200, then the first visible one of that width
// in Qt's list that is no menu.
QWidget* chooseWindow() {
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return w;
    if (QWidget* active = QApplication::activeWindow();
        active && active->isVisible() && active->width() > 200)
        return active;
    for (QWidget* w : windows)
        if (w->isVisible() && w->isWindow() && w->width() > 200 && !w->inherits("QMenu")) return w;
    // The last resort does not ask whether the window is visible; render() can draw a hidden
    // widget too.
    if (!BrowserWindowController::all().isEmpty()) return BrowserWindowController::all().first()->window();
    return nullptr;
}

// The second picture: the window as the X server shows it (with the window
// manager's and compositor's work), beside the first as "…-screen.png".
// Only an X11 display has such a screen; elsewhere there is no second file.
void screenPicture(QWidget* window, const QString& path) {
    if (QGuiApplication::platformName() != u"xcb") return;
    QScreen* screen = window->screen();
    if (!screen) return;
    const QPixmap shot = screen->grabWindow(window->winId());
    if (shot.isNull()) return;
    // The dot counts as the start of a suffix only when it comes after the last slash.
    // "/tmp/out.png" gives "/tmp/out-screen.png", while "/tmp/run.1/out" keeps its folder name and
    // gives "/tmp/run.1/out-screen.png".
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString base = dot > slash ? path.left(dot) : path;
    const QString second = base + QStringLiteral("-screen.png");
    if (shot.save(second, "PNG")) logLine(QStringLiteral("screen picture written to ") + second);
}

bool render(QWidget* window, const QString& path, std::optional<double> scale) {
    if (!window) return false;
    QImage image;
    if (scale) {
        // With a scale, the picture's size depends on the window's size and the scale alone: 1200
        // by 800 at 2 gives 2400 by 1600 pixels. Without one, grab() below follows the screen's
        // own pixel ratio.
        image = QImage((QSizeF(window->size()) * *scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so parts that the window leaves unpainted would
        // otherwise show noise.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(*scale, *scale);
        window->render(&painter);
    } else {
        image = window->grab().toImage();
    }
    // Null when the size came to nothing, for example with a window of zero width.
    if (image.isNull()) return false;
    image.save(path, "PNG"); // a failed write is not an error of the run
    logLine(QStringLiteral("snapshot written to ") + path);
    if (qEnvironmentVariableIsSet("KESTROVE_SCREENSHOT")) screenPicture(window, path);
    return true;
}

// Tests the words in turn and returns at the first match. A known word returns true even when
// there is no pane to act on, so it is then skipped without failing the run. Only a word that
// dispatchPanes() refuses as well gives false. Words that open something slow raise the pause
// above the default.
bool dispatch(const QString& word, double* pause) {
    *pause = 0.9;
    // The window (tab) the user would be typing into, as the menus use it.
    BrowserWindowController* window = BrowserWindowController::active();
    if (!window)
        if (TabHost* host = TabHost::mainHost()) window = host->currentTab();
    if (!window && !BrowserWindowController::all().isEmpty()) window = BrowserWindowController::all().first();
    FolderViewController* pane = window ? window->folder() : nullptr;
    const QByteArray userHome = SupportPaths::home();

    static const QList<QPair<QString, ViewMode>> viewWords = {
        {QStringLiteral("list"), ViewMode::list},       {QStringLiteral("columns"), ViewMode::columns},
        {QStringLiteral("icons"), ViewMode::icons},     {QStringLiteral("gallery"), ViewMode::gallery},
        {QStringLiteral("sizemap"), ViewMode::sizeMap}, {QStringLiteral("mosaic"), ViewMode::mosaic},
    };

    // The prefix has three characters, so mid(3) is the path; the other words with an argument cut
    // theirs off in the same way.
    if (word.startsWith(QStringLiteral("go:"))) {
        if (pane) pane->goTo(FileUrl::fromPath(FileName::encode(expandTilde(word.mid(3), userHome)), true));
        return true;
    }
    for (const auto& [name, mode] : viewWords) {
        if (word == name) {
            if (pane) pane->setViewMode(mode, true);
            return true;
        }
    }
    // Both pick a single item, the first that is not hidden; "selectfile" passes over folders as
    // well.
    if (word == u"select" || word == u"selectfile") {
        if (!pane) return true;
        for (const FileItem& item : pane->visibleItems()) {
            if (isHiddenOrDot(item)) continue;
            if (word == u"selectfile" && item.kind == FileItem::Kind::folder) continue;
            pane->select({item.url()}, true);
            break;
        }
        return true;
    }
    if (word.startsWith(QStringLiteral("select:"))) {
        if (!pane) return true;
        const QString argument = word.mid(7);
        QList<QUrl> urls;
        // Digits mean a number of items, anything else an extension: "select:3" takes the first
        // three items that are not hidden, "select:7z" those ending in ".7z". The item's extension
        // is lowered before comparing, so the argument is written in lower case.
        const auto count = selectCount(argument);
        for (const FileItem& item : pane->visibleItems()) {
            if (isHiddenOrDot(item)) continue;
            if (count) {
                if (urls.size() >= *count) break;
                urls.append(item.url());
            } else if (item.pathExtension().toLower() == argument) {
                urls.append(item.url());
            }
        }
        pane->select(urls, true);
        return true;
    }
    if (word == u"selectall") {
        if (!pane) return true;
        QList<QUrl> urls;
        for (const FileItem& item : pane->visibleItems())
            urls.append(item.url());
        pane->select(urls, false);
        return true;
    }
    if (word.startsWith(QStringLiteral("selectname:"))) {
        // The URL is built from the pane's folder and the name, without looking the name up among
        // the visible items.
        if (pane) pane->select({FileUrl::appending(pane->folder(), word.mid(11))}, true);
        return true;
    }
    if (word == u"focusfiles") {
        if (pane) pane->focusFileView();
        return true;
    }
    if (word.startsWith(QStringLiteral("size:"))) {
        if (window)
            if (const auto size = sizeArgument(word.mid(5))) window->window()->resize(size->toSize());
        return true;
    }
    // The Library over the pane, catalogued from the run's own home.
    if (word == u"library") {
        // The library's places are set before it is shown, so that it opens on the run's home.
        LibraryCenter::shared().use(LibraryCenter::Places::under(home()));
        if (window) window->showLibrary();
        *pause = 2.0;
        return true;
    }
    // A folder acting as a connected phone (a camera), and its library page.
    if (word.startsWith(QStringLiteral("camera:"))) {
        const QString folder = expandTilde(word.mid(7), userHome);
        const PhoneDevicePtr device =
            GphotoDevices::make(QStringLiteral("Directory Browse"), QStringLiteral("disk:") + folder);
        // The device is registered before its page is opened by the URL made from it.
        PhoneDevices::shared().added(device);
        PhoneDevices::open(PhoneDevices::url(*device));
        *pause = 2.0;
        return true;
    }
    // Search by meaning over the pane's folder ("meaning:the lease with the notice period").
    if (word.startsWith(QStringLiteral("meaning:"))) {
        std::optional<QUrl> folder;
        // Without a pane or a local folder the search gets no folder at all.
        if (pane && !pane->session().localURL().isEmpty()) folder = pane->session().localURL();
        MeaningSearchPage::show(word.mid(8), folder);
        *pause = 3.0;
        return true;
    }
    // These do nothing themselves; their use is the default pause of 0.9 seconds.
    if (word == u"wait" || word == u"hold" || word == u"demodisks") return true;
    // Any menu command, sent as the menu would ("perform:splitPaneRight:").
    // A command that asks a question waits in the question's own loop; the
    // script goes on around it, so the question itself can be pictured.
    if (word.startsWith(QStringLiteral("perform:"))) {
        // The command keeps its final colon, which is part of its name: "perform:splitPaneRight:"
        // sends "splitPaneRight:".
        const QString command = word.mid(8);
        QTimer::singleShot(0, qApp, [command] { CommandRouter::shared().perform(command); });
        return true;
    }
    if (word == u"dump") {
        if (pane) {
            QTextStream out(stdout);
            // A std::function because the lambda calls itself. The pane is depth 0 and each level
            // is indented by two spaces; widgets deeper than 12 are left out.
            std::function<void(QWidget*, int)> print = [&](QWidget* w, int depth) {
                const QRect f = w->geometry();
                out << QString(depth * 2, u' ') << w->metaObject()->className() << " (" << f.x() << ".0, "
                    << f.y() << ".0, " << f.width() << ".0, " << f.height()
                    << ".0) hidden=" << (w->isHidden() ? "true" : "false") << '\n';
                if (depth >= 12) return;
                for (QObject* child : w->children())
                    if (auto* cw = qobject_cast<QWidget*>(child)) print(cw, depth + 1);
            };
            print(pane, 0);
        }
        // The text stream passes its own buffer on to stdout when it is destroyed at the end of
        // the block above, so this flush has to come after it.
        std::fflush(stdout);
        return true;
    }
    if (word == u"dark" || word == u"light") {
        Appearance::shared().force(word == u"dark" ? Appearance::Scheme::dark : Appearance::Scheme::light);
        return true;
    }
    if (word.startsWith(QStringLiteral("sleep:"))) {
        // "sleep:2.5" waits 2.5 seconds. A negative or unreadable number, or one of 3600 and more,
        // gives 1 second.
        bool ok = false;
        const double seconds = word.mid(6).toDouble(&ok);
        *pause = ok && seconds >= 0 && seconds < 3600 ? seconds : 1.0;
        return true;
    }
    return dispatchPanes(word, pause, window, pane);
}

namespace {
// One flag for the whole process, set by fail() and never cleared, so a later word that succeeds
// doesn't hide an earlier failure.
bool& runFailed() {
    static bool value = false;
    return value;
}
} // namespace

void fail(const QString& line) {
    logLine(line);
    runFailed() = true;
}

bool failed() {
    return runFailed();
}

namespace {

// The list is taken by value and each timer holds its own copy of what is left. The next call
// comes from the event loop, so a long scene does not deepen the stack.
void step(QStringList words, const Request& request) {
    if (words.isEmpty()) {
        // The last word's own pause has already passed; this adds 1.2 seconds for the window to
        // settle.
        QTimer::singleShot(1200, qApp, [request] {
            render(chooseWindow(), request.output, request.scale);
            // A word that could not be carried out fails the run.
            QCoreApplication::exit(failed() ? 1 : 0);
        });
        return;
    }
    const QString word = words.takeFirst();
    double pause = 0.9;
    if (!dispatch(word, &pause)) fail(QStringLiteral("snapshot: unknown action ") + word);
    // Started after dispatch() has returned, so the pause counts from the end of the word's own
    // work. The value goes from seconds to whole milliseconds: 0.9 gives 900.
    QTimer::singleShot(int(pause * 1000), qApp, [words, request] { step(words, request); });
}

} // namespace

void runIfRequested() {
    const auto r = request(QCoreApplication::arguments(), FileUrl::path(home()));
    if (!r) return;
    Request copy = *r;
    // Waits 1.5 seconds before the first word; an empty action list goes straight to the picture
    // in step().
    QTimer::singleShot(1500, qApp, [copy] { step(copy.actions, copy); });
}

} // namespace kestrove::Snapshot
