// GLib's headers first: they use names that Qt can define as macros.
#include <gio/gio.h>

#include "platform/CustomIcon.h"

#include "platform/GvfsFiles.h"
#include "platform/MetadataStore.h"

#include <cstring>
#include <memory>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace kestrove::CustomIcon {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Owned = std::unique_ptr<T, Unref>;

// Files are made and let go of one at a time: a path inside GVfs's FUSE
// folder is a network location's file (see GvfsFiles.h), and the folder
// listing reads items' icons on several threads at once.
struct Release {
    void operator()(GFile* file) const { GvfsFiles::release(file); }
};
using OwnedFile = std::unique_ptr<GFile, Release>;

QString takeMessage(GError* error) {
    QString text = error && error->message ? QString::fromUtf8(error->message) : QString();
    if (error) g_error_free(error);
    return text;
}

} // namespace

bool storeAvailable() {
    static const bool available = [] {
        const OwnedFile root(GvfsFiles::fileForPath("/"));
        GFileAttributeInfoList* spaces = g_file_query_writable_namespaces(root.get(), nullptr, nullptr);
        if (!spaces) return false;
        bool found = false;
        for (int i = 0; i < spaces->n_infos; ++i)
            if (g_strcmp0(spaces->infos[i].name, "metadata") == 0) found = true;
        g_file_attribute_info_list_unref(spaces);
        return found;
    }();
    return available;
}

QString read(const QByteArray& path) {
    if (path.isEmpty() || !storeAvailable()) return {};
    const OwnedFile file(GvfsFiles::fileForPath(path.constData()));
    const Owned<GFileInfo> info(
        g_file_query_info(file.get(), attributeName, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
    if (!info) return {};
    const char* value = g_file_info_get_attribute_string(info.get(), attributeName);
    return value ? QString::fromUtf8(value) : QString();
}

namespace {

// The icons of a folder's entries from one enumeration of the folder: GIO
// reads the store for each entry in this process, with one lookup of the
// folder's place in the store for all of them.
QHash<QByteArray, QString> enumeratedIcons(const QByteArray& folderPath) {
    QHash<QByteArray, QString> icons;
    const OwnedFile folder(GvfsFiles::fileForPath(folderPath.constData()));
    static const QByteArray attributes = QByteArray(G_FILE_ATTRIBUTE_STANDARD_NAME ",") + attributeName;
    const Owned<GFileEnumerator> entries(g_file_enumerate_children(
        folder.get(), attributes.constData(), G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
    if (!entries) return icons;
    while (GFileInfo* raw = g_file_enumerator_next_file(entries.get(), nullptr, nullptr)) {
        const Owned<GFileInfo> info(raw);
        const char* value = g_file_info_get_attribute_string(info.get(), attributeName);
        const char* name = g_file_info_get_name(info.get());
        if (value && *value && name) icons.insert(QByteArray(name), QString::fromUtf8(value));
    }
    return icons;
}

} // namespace

QHash<QByteArray, QString> readFolder(int folderFd, const QByteArray& folderPath) {
    if (folderPath.isEmpty() || !storeAvailable()) return {};
    struct stat st {};
    struct statfs fs {};
    if (::fstat(folderFd, &st) != 0 || ::fstatfs(folderFd, &fs) != 0) return {};
    // A FUSE folder may show a network location (GVfs's own FUSE folder),
    // whose metadata GVfs keeps for the location, not for the local path.
    if (fs.f_type != FUSE_SUPER_MAGIC) {
        const std::optional<MetadataStore::Location> place = MetadataStore::locate(folderPath, st.st_dev);
        if (!place) return {};
        // The store keeps the key without GIO's namespace.
        static const QByteArray key = QByteArray(attributeName).mid(qsizetype(std::strlen("metadata::")));
        const auto values =
            MetadataStore::childValues(MetadataStore::folder() + '/' + place->tree, place->path, key);
        if (values) {
            QHash<QByteArray, QString> icons;
            icons.reserve(values->size());
            for (auto it = values->cbegin(); it != values->cend(); ++it)
                if (!it.value().isEmpty()) icons.insert(it.key(), QString::fromUtf8(it.value()));
            return icons;
        }
    }
    return enumeratedIcons(folderPath);
}

std::optional<QString> write(const QByteArray& path, const QByteArray& pictureUri) {
    if (path.isEmpty()) return QStringLiteral("No item was named.");
    const OwnedFile file(GvfsFiles::fileForPath(path.constData()));
    GError* error = nullptr;
    gboolean done = FALSE;
    if (pictureUri.isEmpty())
        // The attribute's type "invalid" removes a metadata key.
        done = g_file_set_attribute(file.get(), attributeName, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
                                    G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
    else
        done = g_file_set_attribute_string(file.get(), attributeName, pictureUri.constData(),
                                           G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
    if (done) return std::nullopt;
    QString message = takeMessage(error);
    if (message.isEmpty()) message = QStringLiteral("The icon couldn't be stored.");
    return message;
}

QByteArray uriOf(const QByteArray& path) {
    gchar* uri = g_filename_to_uri(path.constData(), nullptr, nullptr);
    if (!uri) return {};
    QByteArray text(uri);
    g_free(uri);
    return text;
}

std::optional<QByteArray> picturePath(const QString& pictureUri) {
    if (pictureUri.isEmpty()) return std::nullopt;
    const QByteArray uri = pictureUri.toUtf8();
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.constData(), &host, nullptr);
    const bool local = !host || g_strcmp0(host, "localhost") == 0;
    g_free(host);
    if (!path) return std::nullopt;
    QByteArray bytes(path);
    g_free(path);
    if (!local || !bytes.startsWith('/')) return std::nullopt;
    return bytes;
}

} // namespace kestrove::CustomIcon
