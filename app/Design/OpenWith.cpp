// GIO first: its headers name a member "signals", which Qt's keywords would
// take for a macro (the project builds without them, but keep the order).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "Design/OpenWith.h"

#include "Design/InspectorParts.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    static const QMimeDatabase db;
    const QString name = FileUrl::lastComponent(url);
    if (fd < 0) {
        // A folder or a link: the type its name gives, when it is readable at all.
        struct ::stat st {};
        if (::lstat(path.constData(), &st) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) return QStringLiteral("inode/directory");
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    }
    struct ::stat st {};
    QByteArray head;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(4096);
        const ssize_t n = ::pread(fd, head.data(), size_t(head.size()), 0);
        head.resize(n > 0 ? n : 0);
    }
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return QStringLiteral("inode/directory");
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

bool launch(const QString& appId, const QList<QUrl>& urls, QString* error) {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) {
        if (error) *error = QStringLiteral("The application can't be found.");
        return false;
    }
    GList* files = nullptr;
    for (const QUrl& url : urls)
        files = g_list_append(files, g_file_new_for_path(FileUrl::path(url).constData()));
    GError* failure = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(info), files, nullptr, &failure);
    if (!ok && error) *error = failure ? text(failure->message) : QString();
    if (failure) g_error_free(failure);
    g_list_free_full(files, g_object_unref);
    g_object_unref(info);
    return ok;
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
        });
}

void OpenWithPopup::choose(int index) {
    if (index < 0 || index >= m_apps.size() || !m_type) {
        setCurrentIndex(m_current);
        return;
    }
    const OpenWith::Application app = m_apps[index];
    const QString type = *m_type;
    QString kind = OpenWith::description(type);
    if (kind.isEmpty()) kind = QStringLiteral("files of this kind");
    const int answer = InspectorParts::ask(
        QStringLiteral("Open all ") + kind + QStringLiteral(" with ") + app.name + QLatin1Char('?'),
        QString(), {QStringLiteral("Change All"), QStringLiteral("Just Open"), QStringLiteral("Cancel")});
    if (answer == 1000) {
        m_current = index;
        const QString id = app.id;
        InspectorParts::runOffMain<bool>(
            this, [id, type] { return OpenWith::setDefault(id, type); },
            [this](bool ok) { Q_EMIT defaultChanged(ok); });
    } else if (answer == 1001) {
        if (m_opener) {
            m_opener(app.id, m_urls);
        } else {
            const QString id = app.id;
            const QList<QUrl> urls = m_urls;
            QThreadPool::globalInstance()->start([id, urls] { OpenWith::launch(id, urls); });
        }
        setCurrentIndex(m_current);
    } else {
        setCurrentIndex(m_current);
    }
}

} // namespace kestrove
