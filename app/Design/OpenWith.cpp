// GIO first: its headers name a member "signals", which Qt's keywords would
// take for a macro (the project builds without them, but keep the order).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "Design/OpenWith.h"

#include "Design/ActivationTokens.h"
#include "Design/InspectorParts.h"
#include "Support/Preferences.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/RegularFile.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QInputEvent>
#include <QMimeDatabase>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrove {

namespace OpenWith {

namespace {

QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

Application describe(GAppInfo* info, bool isDefault) {
    Application app;
    app.id = text(g_app_info_get_id(info));
    app.name = text(g_app_info_get_display_name(info));
    app.isDefault = isDefault;
    if (GIcon* icon = g_app_info_get_icon(info)) {
        if (G_IS_THEMED_ICON(icon)) {
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            if (names && names[0]) app.icon = text(names[0]);
        } else if (G_IS_FILE_ICON(icon)) {
            gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
            app.icon = text(path);
            g_free(path);
        }
    }
    return app;
}

} // namespace

std::optional<QString> contentType(const QUrl& url) {
    const QByteArray path = FileUrl::path(url);
    static const QMimeDatabase db;
    const QString name = FileUrl::lastComponent(url);
    MountStall::at(path);
    const RegularFile file = RegularFile::open(path);
    if (!file.isOpen()) {
        // A folder, a link or a special file: the type its name gives, when
        // it is there at all.
        const std::optional<FileStatus> status = FileStatus::read(path, false);
        if (!status) return std::nullopt;
        if (status->isDirectory()) return QStringLiteral("inode/directory");
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    }
    const QByteArray head = file.head(4096);
    return db.mimeTypeForFileNameAndData(name, head).name();
}

QString description(const QString& type) {
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForName(type);
    return mime.isValid() ? mime.comment() : QString();
}

QList<Application> applications(const QString& contentType, int limit) {
    QList<Application> list;
    const QByteArray type = contentType.toUtf8();
    GAppInfo* fallback = g_app_info_get_default_for_type(type.constData(), FALSE);
    QString defaultId;
    if (fallback) {
        list.append(describe(fallback, true));
        defaultId = list.first().id;
        g_object_unref(fallback);
    }
    GList* all = g_app_info_get_all_for_type(type.constData());
    for (GList* it = all; it; it = it->next) {
        auto* info = static_cast<GAppInfo*>(it->data);
        const QString id = text(g_app_info_get_id(info));
        if (id == defaultId && !defaultId.isEmpty()) continue;
        if (std::any_of(list.begin(), list.end(), [&](const Application& a) { return a.id == id; })) continue;
        list.append(describe(info, false));
    }
    g_list_free_full(all, g_object_unref);
    if (list.size() > limit) list.resize(limit);
    return list;
}

namespace {

// One argument of an Exec line: its pieces, each quoted or not (field codes
// count only outside quotes).
struct Piece {
    QByteArray text;
    bool quoted = false;
};
using Token = QList<Piece>;

std::optional<QList<Token>> tokens(const QByteArray& exec) {
    QList<Token> result;
    Token current;
    bool inToken = false;
    qsizetype i = 0;
    const auto addPiece = [&](const QByteArray& text, bool quoted) {
        if (!current.isEmpty() && current.last().quoted == quoted)
            current.last().text += text;
        else
            current.append({text, quoted});
        inToken = true;
    };
    while (i < exec.size()) {
        const char c = exec[i];
        if (c == ' ' || c == '\t') {
            if (inToken) result.append(std::exchange(current, {}));
            inToken = false;
            ++i;
        } else if (c == '"') {
            QByteArray text;
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const char q = exec[i];
                if (q == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (q == '\\' && i + 1 < exec.size() && QByteArray("\"`$\\").contains(exec[i + 1])) {
                    text += exec[i + 1];
                    i += 2;
                    continue;
                }
                text += q;
                ++i;
            }
            if (!closed) return std::nullopt;
            addPiece(text, true);
        } else if (c == '\\') {
            if (i + 1 >= exec.size()) return std::nullopt;
            addPiece(QByteArray(1, exec[i + 1]), false);
            i += 2;
        } else {
            addPiece(QByteArray(1, c), false);
            ++i;
        }
    }
    if (inToken) result.append(current);
    return result;
}

bool isListCode(const Token& token) {
    return token.size() == 1 && !token[0].quoted && (token[0].text == "%F" || token[0].text == "%U");
}

QByteArray fileText(const QUrl& url, bool asUrl) {
    if (asUrl) return url.toEncoded();
    return url.isLocalFile() ? FileUrl::path(url) : url.toEncoded();
}

} // namespace

std::optional<QList<QList<QByteArray>>> commandLines(const QByteArray& exec, const QList<QUrl>& urls) {
    const std::optional<QList<Token>> parsed = tokens(exec);
    if (!parsed || parsed->isEmpty()) return std::nullopt;
    // The program must be written in the entry: a field code there would run
    // one of the files.
    for (const Piece& piece : parsed->first())
        if (!piece.quoted && piece.text.contains('%')) return std::nullopt;
    bool single = false;
    for (const Token& token : *parsed)
        for (const Piece& piece : token)
            if (!piece.quoted && (piece.text.contains("%f") || piece.text.contains("%u"))) single = true;
    // %f and %u take one file per program; without files the codes vanish.
    QList<std::optional<QUrl>> runs;
    if (single && !urls.isEmpty())
        for (const QUrl& url : urls)
            runs.append(url);
    else
        runs.append(std::nullopt);

    QList<QList<QByteArray>> lines;
    for (const std::optional<QUrl>& one : runs) {
        QList<QByteArray> argv;
        for (const Token& token : *parsed) {
            if (isListCode(token)) {
                for (const QUrl& url : urls)
                    argv.append(fileText(url, token[0].text == "%U"));
                continue;
            }
            QByteArray arg;
            bool keep = false; // literal text or quotes were written
            for (const Piece& piece : token) {
                if (piece.quoted) {
                    arg += piece.text;
                    keep = true;
                    continue;
                }
                for (qsizetype i = 0; i < piece.text.size(); ++i) {
                    const char c = piece.text[i];
                    if (c != '%') {
                        arg += c;
                        keep = true;
                        continue;
                    }
                    if (i + 1 >= piece.text.size()) break; // a lone "%" at the end: dropped
                    const char code = piece.text[++i];
                    if (code == '%') {
                        arg += '%';
                        keep = true;
                    } else if ((code == 'f' || code == 'u') && one) {
                        arg += fileText(*one, code == 'u');
                        keep = true;
                    }
                    // Every other code (%i, %c, %k, the deprecated ones, a %F
                    // inside other text) is dropped.
                }
            }
            if (keep) argv.append(arg);
        }
        if (argv.isEmpty() || argv.first().isEmpty()) return std::nullopt;
        lines.append(argv);
    }
    return lines;
}

namespace {

// A launch context that hands GIO the startup id of the user's action: GIO
// passes it as DESKTOP_STARTUP_ID to programs that take startup
// notification, and to programs started over D-Bus with their activation.
struct LaunchContext {
    GAppLaunchContext parent;
    char* startupId;
};
struct LaunchContextClass {
    GAppLaunchContextClass parent;
};

G_DEFINE_TYPE(LaunchContext, launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

char* launchContextStartupId(GAppLaunchContext* context, GAppInfo*, GList*) {
    return g_strdup(reinterpret_cast<LaunchContext*>(context)->startupId);
}

void launchContextFinalize(GObject* object) {
    g_free(reinterpret_cast<LaunchContext*>(object)->startupId);
    G_OBJECT_CLASS(launch_context_parent_class)->finalize(object);
}

void launch_context_class_init(LaunchContextClass* type) {
    G_OBJECT_CLASS(type)->finalize = launchContextFinalize;
    G_APP_LAUNCH_CONTEXT_CLASS(type)->get_startup_notify_id = launchContextStartupId;
}

void launch_context_init(LaunchContext* context) {
    context->startupId = nullptr;
}

std::atomic<quint32> launches{0};
std::atomic<quint32> lastUserTime{0};

// Keeps the X server time of the user's latest input, which the startup id
// carries so the window manager lets the started program take the focus.
class UserTimeWatch final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            lastUserTime = quint32(static_cast<QInputEvent*>(event)->timestamp());
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

void watchUserTime() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (QGuiApplication::platformName() != u"xcb") return;
    qApp->installEventFilter(new UserTimeWatch(qApp));
}

// The activation tokens asked for when the user acted, by the startup id of
// their launch, until the launch takes its own. A launch that never came
// leaves its token here until newer ones push it out.
struct AskedTokens {
    std::mutex lock;
    QList<std::pair<QByteArray, std::shared_ptr<ActivationTokens::Pending>>> list;
};

AskedTokens& askedTokens() {
    static AskedTokens tokens;
    return tokens;
}

void keepToken(const QByteArray& id, std::shared_ptr<ActivationTokens::Pending> pending) {
    AskedTokens& asked = askedTokens();
    std::lock_guard guard(asked.lock);
    if (asked.list.size() >= 16) asked.list.removeFirst();
    asked.list.append({id, std::move(pending)});
}

std::shared_ptr<ActivationTokens::Pending> takeToken(const QByteArray& id) {
    AskedTokens& asked = askedTokens();
    std::lock_guard guard(asked.lock);
    for (qsizetype i = 0; i < asked.list.size(); ++i)
        if (asked.list[i].first == id) return asked.list.takeAt(i).second;
    return nullptr;
}

// What a launch hands the program to take the focus with: its startup id,
// and the activation token (null: none, and none passed on from ours).
struct Handover {
    QByteArray startupId;
    QByteArray token;
};

Handover handover(const QByteArray& id) {
    const std::shared_ptr<ActivationTokens::Pending> pending = takeToken(id);
    // X11: the startup id serves as the token.
    if (!pending) return {id, id};
    // Wayland: the compositor's token is both, as the toolkits read either.
    const QByteArray token = pending->token();
    if (token.isEmpty()) return {id, QByteArray()};
    return {token, token};
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchUserTime)

QByteArray newStartupId() {
    QByteArray id = "kestrove-" + QByteArray::number(QCoreApplication::applicationPid()) + '-' +
                    QByteArray::number(++launches);
    if (const quint32 time = lastUserTime) id += "_TIME" + QByteArray::number(time);
    if (std::shared_ptr<ActivationTokens::Pending> pending = ActivationTokens::shared().ask())
        keepToken(id, std::move(pending));
    return id;
}

QList<std::pair<QByteArray, QByteArray>> focusEnvironment(const QByteArray& startupId) {
    const std::shared_ptr<ActivationTokens::Pending> pending = takeToken(startupId);
    if (!pending) return {}; // X11: as the program would be started without us
    const QByteArray token = pending->token();
    if (token.isEmpty()) return {{"XDG_ACTIVATION_TOKEN", QByteArray()}};
    return {{"DESKTOP_STARTUP_ID", token}, {"XDG_ACTIVATION_TOKEN", token}};
}

namespace {

// A program made for a terminal runs in the desktop's terminal (Debian's
// choice of x-terminal-emulator, which GIO doesn't know), which takes the
// program's own argument list after "-e".
bool launchInTerminal(GDesktopAppInfo* info, const QList<QUrl>& urls, const QByteArray& startupId,
                      QString* error) {
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    gchar* folder = g_desktop_app_info_get_string(info, "Path");
    const QByteArray line(exec ? exec : "");
    const QByteArray workingFolder(folder ? folder : "");
    g_free(exec);
    g_free(folder);
    const std::optional<QList<QList<QByteArray>>> lines = commandLines(line, urls);
    if (!lines) {
        if (error) *error = QStringLiteral("The application's command line can't be read.");
        return false;
    }
    gchar* terminal = g_find_program_in_path("x-terminal-emulator");
    if (!terminal) {
        if (error) *error = QStringLiteral("No terminal is set up to run the application.");
        return false;
    }
    const QList<QByteArray> prefix = {QByteArray(terminal), QByteArrayLiteral("-e")};
    g_free(terminal);
    const Handover ids = handover(startupId);
    const QList<std::pair<QByteArray, QByteArray>> environment = {{"DESKTOP_STARTUP_ID", ids.startupId},
                                                                  {"XDG_ACTIVATION_TOKEN", ids.token}};
    for (const QList<QByteArray>& args : *lines) {
        const QList<QByteArray> all = prefix + args;
        if (const int failed = ChildProcess::startDetached(all.first(), all.mid(1), workingFolder,
                                                           ChildProcess::environment(environment))) {
            if (error) *error = QString::fromLocal8Bit(strerror(failed));
            return false;
        }
    }
    return true;
}

} // namespace

bool launch(const QString& appId, const QList<QUrl>& urls, QString* error, const QByteArray& startupId) {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) {
        if (error) *error = QStringLiteral("The application can't be found.");
        return false;
    }
    if (g_desktop_app_info_get_boolean(info, "Terminal")) {
        const bool ok = launchInTerminal(info, urls, startupId.isEmpty() ? newStartupId() : startupId, error);
        g_object_unref(info);
        return ok;
    }
    // GIO reads the entry: its command line split without a shell, the
    // files in its field codes, D-Bus activation for DBusActivatable=true,
    // the working folder.
    GList* uris = nullptr;
    QList<QByteArray> texts;
    for (const QUrl& url : urls)
        texts.append(url.toEncoded());
    for (const QByteArray& text : std::as_const(texts))
        uris = g_list_append(uris, const_cast<char*>(text.constData()));
    auto* context = static_cast<LaunchContext*>(g_object_new(launch_context_get_type(), nullptr));
    const Handover ids = handover(startupId.isEmpty() ? newStartupId() : startupId);
    context->startupId = g_strdup(ids.startupId.constData());
    // The token Wayland programs read; on X11 the startup id serves as one.
    if (ids.token.isNull())
        g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context), "XDG_ACTIVATION_TOKEN");
    else
        g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), "XDG_ACTIVATION_TOKEN",
                                    ids.token.constData());
    GError* failure = nullptr;
    const gboolean ok =
        g_app_info_launch_uris(G_APP_INFO(info), uris, G_APP_LAUNCH_CONTEXT(context), &failure);
    if (!ok && error)
        *error = failure ? text(failure->message) : QStringLiteral("The application couldn't be started.");
    if (failure) g_error_free(failure);
    g_list_free(uris);
    g_object_unref(context);
    g_object_unref(info);
    return ok;
}

bool openInDefaultApp(const QUrl& url, const QByteArray& startupId, QString* error) {
    // Only an absolute URL: its text begins with its scheme, a file's path
    // with "/", so neither can be taken for an option.
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty()) {
        takeToken(startupId);
        if (error) *error = QStringLiteral("The address can't be opened.");
        return false;
    }
    GAppInfo* info = nullptr;
    if (url.isLocalFile()) {
        if (const std::optional<QString> type = contentType(url))
            info = g_app_info_get_default_for_type(type->toUtf8().constData(), FALSE);
    } else {
        info = g_app_info_get_default_for_uri_scheme(url.scheme().toUtf8().constData());
    }
    if (info) {
        const QString appId = text(g_app_info_get_id(info));
        g_object_unref(info);
        if (!appId.isEmpty()) return launch(appId, {url}, error, startupId);
    }
    // GIO knows none: xdg-open, which also tries the desktop's own opener
    // and the browsers it knows, with the ids a launch passes on.
    const QByteArray target = url.isLocalFile() ? FileUrl::path(url) : url.toEncoded();
    if (target.isEmpty() || target.startsWith('-')) {
        takeToken(startupId);
        if (error) *error = QStringLiteral("The address can't be opened.");
        return false;
    }
    const Handover ids = handover(startupId);
    const int failed =
        ChildProcess::startDetached(QByteArrayLiteral("/usr/bin/xdg-open"), {target}, {},
                                    ChildProcess::environment({{"DESKTOP_STARTUP_ID", ids.startupId},
                                                               {"XDG_ACTIVATION_TOKEN", ids.token}}));
    if (failed && error) *error = QString::fromLocal8Bit(strerror(failed));
    return failed == 0;
}

void openInDefaultApp(const QUrl& url) {
    // Asked for as the user acts: what lets the application's window come to the front.
    const QByteArray startupId = newStartupId();
    // A file's type is read from its first bytes: on its volume's pool,
    // where the application is started from too.
    QThreadPool* const pool = url.isLocalFile() ? WorkPools::forUrl(url) : WorkPools::system();
    pool->start([url, startupId] { openInDefaultApp(url, startupId); });
}

Desk::Opener& deskOpener() {
    struct DefaultApps final : Desk::Opener {
        void open(const QUrl& url) override { openInDefaultApp(url); }
    };
    static DefaultApps opener;
    return opener;
}

QList<Application> allApplications() {
    QList<Application> list;
    GList* all = g_app_info_get_all();
    for (GList* it = all; it; it = it->next) {
        auto* info = static_cast<GAppInfo*>(it->data);
        if (g_app_info_should_show(info)) list.append(describe(info, false));
    }
    g_list_free_full(all, g_object_unref);
    std::stable_sort(list.begin(), list.end(), [](const Application& a, const Application& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return list;
}

QList<Application> applicationsIn(const QStringList& categories) {
    QList<Application> list;
    GList* all = g_app_info_get_all();
    for (GList* it = all; it; it = it->next) {
        auto* info = static_cast<GAppInfo*>(it->data);
        if (!G_IS_DESKTOP_APP_INFO(info) || !g_app_info_should_show(info)) continue;
        const char* listed = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(info));
        const QStringList own = text(listed).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (std::any_of(own.begin(), own.end(), [&](const QString& c) { return categories.contains(c); }))
            list.append(describe(info, false));
    }
    g_list_free_full(all, g_object_unref);
    std::stable_sort(list.begin(), list.end(), [](const Application& a, const Application& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return list;
}

std::optional<Application> application(const QString& appId) {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return std::nullopt;
    Application app = describe(G_APP_INFO(info), false);
    g_object_unref(info);
    return app;
}

bool setDefault(const QString& appId, const QString& contentType) {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return false;
    GError* failure = nullptr;
    const gboolean ok =
        g_app_info_set_as_default_for_type(G_APP_INFO(info), contentType.toUtf8().constData(), &failure);
    if (failure) g_error_free(failure);
    g_object_unref(info);
    return ok;
}

} // namespace OpenWith

OpenWithPopup::OpenWithPopup(const QList<QUrl>& urls, QWidget* parent) : QComboBox(parent), m_urls(urls) {
    Q_ASSERT(!urls.isEmpty());
    setObjectName(QStringLiteral("openWithPopup"));
    setIconSize(QSize(16, 16));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
    struct Found {
        std::optional<QString> type;
        QList<OpenWith::Application> apps;
    };
    const QUrl first = urls.first();
    InspectorParts::runOffMain<Found>(
        this,
        [first] {
            Found found;
            found.type = OpenWith::contentType(first);
            if (found.type) found.apps = OpenWith::applications(*found.type);
            return found;
        },
        [this](Found found) {
            m_type = found.type;
            m_apps = found.apps;
            for (const OpenWith::Application& app : m_apps) {
                QIcon icon =
                    app.icon.startsWith(QLatin1Char('/')) ? QIcon(app.icon) : QIcon::fromTheme(app.icon);
                addItem(icon, app.isDefault ? app.name + QStringLiteral(" (default)") : app.name, app.id);
            }
            m_current = 0;
            setCurrentIndex(m_apps.isEmpty() ? -1 : 0);
            Q_EMIT filled();
        },
        WorkPools::forUrl(first));
}

void OpenWithPopup::wheelEvent(QWheelEvent* event) {
    // Left to the inspector around the pop-up, which scrolls.
    event->ignore();
}

void OpenWithPopup::choose(int index) {
    if (index < 0 || index >= m_apps.size() || !m_type) {
        setCurrentIndex(m_current);
        return;
    }
    const OpenWith::Application app = m_apps[index];
    const QString type = *m_type;
    const QString kind = OpenWith::description(type);
    // The kind is named in the singular ("plain text document").
    const QString question = kind.isEmpty() ? L("Open every file of this kind with %1?", app.name)
                                            : L("Open every %1 with %2?", kind, app.name);
    // The answer Return gives changes nothing for good: it opens the files once.
    const int answer =
        InspectorParts::ask(question, QString(), {L("Just Open"), L("Change All"), L("Cancel")});
    if (answer == 1001) {
        m_current = index;
        const QString id = app.id;
        InspectorParts::runOffMain<bool>(
            this, [id, type] { return OpenWith::setDefault(id, type); },
            [this](bool ok) { Q_EMIT defaultChanged(ok); }, WorkPools::system());
    } else if (answer == 1000) {
        if (m_opener) {
            m_opener(app.id, m_urls);
        } else {
            const QString id = app.id;
            const QList<QUrl> urls = m_urls;
            const QByteArray startupId = OpenWith::newStartupId();
            WorkPools::system()->start(
                [id, urls, startupId] { OpenWith::launch(id, urls, nullptr, startupId); });
        }
        setCurrentIndex(m_current);
    } else {
        setCurrentIndex(m_current);
    }
}

} // namespace kestrove
