// The `searchindex` module: the desktop's index of the user's files behind
// FileOps/Finders/SearchIndex.h: Tracker 3's, asked over D-Bus through
// libtracker-sparql, and Baloo's, asked through its `baloosearch` program.

#include "FileOps/Finders/SearchIndex.h"
#include "platform/ChildProcess.h"

#include <gio/gio.h>
#include <libtracker-sparql/tracker-sparql.h>

#include <memory>

namespace kestrove::SearchIndex {

namespace {

// Answers file searches from an index the desktop already keeps, so that folders needn't be
// walked. One class sends SPARQL to Tracker over a private bus connection; the other runs
// `baloosearch` and reads the paths it prints. Both tell whether their service runs, which folders
// it covers and what it finds. In their searches a missing value means the index can't answer,
// while an empty list means it found nothing. Settings are read afresh when asked for, and each
// index has its own C entry point.
constexpr const char* minerName = "org.freedesktop.Tracker3.Miner.Files";
constexpr const char* minerSchema = "org.freedesktop.Tracker3.Miner.Files";

// Takes over exactly one reference, so only pointers the caller owns may be wrapped; a borrowed
// one would be released once too often.
template <typename T> struct Unref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T> using Owned = std::unique_ptr<T, Unref<T>>;
// A bus connection of our own is closed when it goes, not left to its worker.
template <> struct Unref<GDBusConnection> {
    // This special case has to stand before the first use of Owned<GDBusConnection>, or the
    // general deleter would be chosen.
    void operator()(GDBusConnection* bus) const {
        if (!bus) return;
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};

// Frees the error on whichever return is taken. GLib wants the pointer null when a call begins, so
// one holder can serve several calls only if the function returns at the first failure.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

// Takes ownership of the text and frees it; null becomes an empty array, which callers treat as
// failure.
QByteArray fromGChar(gchar* text) {
    QByteArray out(text ? text : "");
    g_free(text);
    return out;
}

// A folder as the miner's settings name it: "&DOCUMENTS" and the other
// special folders, "$HOME" or "~" with or without more after them, or a path.
QByteArray folderOf(const QByteArray& setting) {
    static const struct {
        const char* word;
        GUserDirectory directory;
    } special[] = {
        {"&DESKTOP", G_USER_DIRECTORY_DESKTOP},   {"&DOCUMENTS", G_USER_DIRECTORY_DOCUMENTS},
        {"&DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD}, {"&MUSIC", G_USER_DIRECTORY_MUSIC},
        {"&PICTURES", G_USER_DIRECTORY_PICTURES}, {"&PUBLIC_SHARE", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"&TEMPLATES", G_USER_DIRECTORY_TEMPLATES}, {"&VIDEOS", G_USER_DIRECTORY_VIDEOS},
    };
    // Only the bare word matches here; a special folder with more after it ends up as an empty
    // result below.
    for (const auto& s : special)
        if (setting == s.word) {
            const char* dir = g_get_user_special_dir(s.directory);
            // The user may have no such folder set; the empty result is then dropped by the
            // caller.
            return dir ? QByteArray(dir) : QByteArray();
        }
    const QByteArray home = qgetenv("HOME").isEmpty() ? QByteArray(g_get_home_dir()) : qgetenv("HOME");
    for (const char* prefix : {"$HOME", "~"}) {
        const QByteArray p(prefix);
        if (setting == p) return home;
        // Keeps the slash: with the home /home/u, "$HOME/Docs" gives "/home/u" plus "/Docs".
        // Asking for the slash keeps "~other" from being taken for the user's own home.
        if (setting.startsWith(p + '/')) return home + setting.mid(p.size());
    }
    // Anything that isn't an absolute path by now is given up as empty.
    return setting.startsWith('/') ? setting : QByteArray();
}

// A connection of its own to the session bus the environment names now.
Owned<GDBusConnection> sessionBus() {
    ErrorHolder e;
    // Looked up on each call instead of using GLib's shared connection, which would stay with the
    // bus it first joined.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
    if (!address) return nullptr;
    // The message bus flag makes GLib send the opening Hello, without which the bus accepts no
    // other calls.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e.error);
    g_free(address);
    return Owned<GDBusConnection>(bus);
}

// Whether a name has an owner on the session bus (asking never starts it).
bool nameIsOwned(const char* name) {
    // Every failure on the way, such as no bus or no reply within 5000 ms, counts as not owned.
    ErrorHolder e;
    const Owned<GDBusConnection> bus = sessionBus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e.error);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

class TrackerIndex final : public Index {
public:
    QString name() const override { return QStringLiteral("Tracker"); }

    bool isRunning() override { return nameIsOwned(minerName); }

    QList<QByteArray> indexedFolders() override {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source) return {};
        // Creating settings for a schema that isn't installed ends the program, so it is looked up
        // first, and its absence gives an empty list. TRUE searches the parent sources too.
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, minerSchema, TRUE);
        if (!schema) return {};
        Owned<GSettings> settings(g_settings_new_full(schema, nullptr, nullptr));
        // The settings object holds its own reference to the schema, so ours can go.
        g_settings_schema_unref(schema);
        QList<QByteArray> folders;
        gchar** values = g_settings_get_strv(settings.get(), "index-recursive-directories");
        for (gchar** value = values; value && *value; ++value) {
            const QByteArray folder = folderOf(QByteArray(*value));
            if (!folder.isEmpty()) folders.append(folder);
        }
        // Frees the strings and the array together; the folders kept above are copies.
        g_strfreev(values);
        return folders;
    }

    std::optional<QList<QByteArray>> find(const Request& request) override {
        ErrorHolder e;
        const Owned<GDBusConnection> bus = sessionBus();
        if (!bus) return std::nullopt;
        // Declared after `bus`, so it is released before the bus connection it talks through is
        // closed.
        Owned<TrackerSparqlConnection> connection(
            tracker_sparql_connection_bus_new(minerName, nullptr, bus.get(), &e.error));
        if (!connection) return std::nullopt;

        // The words and the folder are bound as parameters, never written into the query.
        QByteArray sparql = "SELECT DISTINCT ?url WHERE { ?f a nfo:FileDataObject ; nie:url ?url ; "
                            "nfo:fileName ?name . FILTER (STRSTARTS(?url, ~prefix)) ";
        // Each word adds its own FILTER, so a file must match them all, each in its name or in its
        // text. Two words use the parameters ~w0 and ~w1.
        for (qsizetype i = 0; i < request.words.size(); ++i) {
            const QByteArray w = "~w" + QByteArray::number(i);
            sparql += "FILTER (CONTAINS(LCASE(?name), " + w + ") || EXISTS { ?ie nie:isStoredAs ?f ; "
                      "nie:plainTextContent ?text . FILTER (CONTAINS(LCASE(?text), " + w + ")) }) ";
        }
        // A limit of zero or less becomes 1, so the query stays valid.
        sparql += "} LIMIT " + QByteArray::number(qMax<qsizetype>(1, request.limit));
        Owned<TrackerSparqlStatement> statement(
            tracker_sparql_connection_query_statement(connection.get(), sparql.constData(), nullptr, &e.error));
        if (!statement) return std::nullopt;

        QByteArray folder = request.folder;
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
        QByteArray prefix = fromGChar(g_filename_to_uri(folder.constData(), nullptr, nullptr));
        // A folder that isn't an absolute path has no URI, so the index gives no answer.
        if (prefix.isEmpty()) return std::nullopt;
        if (!prefix.endsWith('/')) prefix += '/';
        tracker_sparql_statement_bind_string(statement.get(), "prefix", prefix.constData());
        for (qsizetype i = 0; i < request.words.size(); ++i) {
            // The names are bound without the "~" that marks them in the query, and must be
            // numbered in the same way as there.
            const QByteArray name = 'w' + QByteArray::number(i);
            // Lower case, because the query compares with LCASE of the name and the text.
            tracker_sparql_statement_bind_string(statement.get(), name.constData(),
                                                 request.words[i].toLower().toUtf8().constData());
        }
        Owned<TrackerSparqlCursor> cursor(tracker_sparql_statement_execute(statement.get(), nullptr, &e.error));
        if (!cursor) return std::nullopt;
        QList<QByteArray> paths;
        while (tracker_sparql_cursor_next(cursor.get(), nullptr, &e.error)) {
            // The string belongs to the cursor and is not freed here.
            const gchar* url = tracker_sparql_cursor_get_string(cursor.get(), 0, nullptr);
            if (!url) continue;
            // A URL that doesn't name a local file gives an empty path and is left out.
            const QByteArray path = fromGChar(g_filename_from_uri(url, nullptr, nullptr));
            if (!path.isEmpty()) paths.append(path);
        }
        // The loop stops both at the end and on an error. Only the error tells them apart, and
        // half a result must not pass for a whole one.
        if (e.error) return std::nullopt;
        return paths;
    }
};

// Baloo's settings: $XDG_CONFIG_HOME/baloofilerc, group [General].
struct BalooSettings {
    bool enabled = true;
    bool contents = true;
    QList<QByteArray> folders;
    QList<QByteArray> excluded;
};

// Reads a comma-separated list: "$HOME/Docs/, /srv" with the home /home/u gives "/home/u/Docs" and
// "/srv". Entries that aren't absolute by then, empty ones included, are dropped.
QList<QByteArray> balooFolders(const QByteArray& value, const QByteArray& home) {
    QList<QByteArray> folders;
    for (QByteArray folder : value.split(',')) {
        folder = folder.trimmed();
        if (folder.startsWith("$HOME")) folder = home + folder.mid(5);
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
        if (folder.startsWith('/')) folders.append(folder);
    }
    return folders;
}

BalooSettings balooSettings() {
    const QByteArray home = qgetenv("HOME").isEmpty() ? QByteArray(g_get_home_dir()) : qgetenv("HOME");
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // An unset or relative value is ignored in favour of the usual place under the home folder.
    if (!config.startsWith('/')) config = home + "/.config";
    BalooSettings settings;
    // The defaults hold for whatever the file doesn't say, and for a file that can't be read:
    // indexing on, text included, the home folder and nothing excluded.
    settings.folders = {home};
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((config + "/baloofilerc").constData(), &text, &length, nullptr)) return settings;
    const QByteArray content(text, qsizetype(length));
    g_free(text);
    bool general = false;
    for (QByteArray line : content.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            // A new heading ends the group before it, so the same key in another group has no
            // effect.
            general = line == "[General]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!general || equals < 0) continue;
        QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // KDE marks a value that holds variables this way; "folders[$e]" is cut by four characters
        // to "folders".
        if (key.endsWith("[$e]")) key.chop(4);
        if (key == "folders") settings.folders = balooFolders(value, home);
        if (key == "exclude folders") settings.excluded = balooFolders(value, home);
        // Only the exact word "false" switches indexing off; any other value leaves it on.
        if (key == "Indexing-Enabled") settings.enabled = value != "false";
        if (key == "only basic indexing") settings.contents = value != "true";
    }
    return settings;
}

bool isBelow(const QByteArray& path, const QByteArray& folder) {
    // The added slash keeps "/a/bc" from counting as below "/a/b". The root needs its own test,
    // since adding a slash would ask for "//".
    return path == folder || folder == "/" || path.startsWith(folder + '/');
}

// What `baloosearch` with these arguments prints (an argument list, never a
// shell line); none when it can't run or fails. It runs in a process group
// of its own with the signals reset, its input the null device and its
// errors dropped.
std::optional<QByteArray> balooSearch(const QList<QByteArray>& arguments) {
    const QByteArray program = ChildProcess::findProgram("baloosearch");
    if (program.isEmpty()) return std::nullopt;
    ChildProcess child;
    child.setInputFromNull(true);
    if (!child.start(program, arguments, ChildProcess::environment())) return std::nullopt;
    const ChildProcess::Result result = child.communicate({}, {}, 250, 0);
    if (result.exitStatus != 0) return std::nullopt;
    return result.output;
}

class BalooIndex final : public Index {
public:
    QString name() const override { return QStringLiteral("Baloo"); }

    // Needs both: the service present on the bus and indexing not switched off in the settings.
    bool isRunning() override { return nameIsOwned("org.kde.baloo") && balooSettings().enabled; }

    // Only an index that keeps the files' text answers for both names and
    // text, as a search asks.
    QList<QByteArray> indexedFolders() override {
        const BalooSettings settings = balooSettings();
        return settings.enabled && settings.contents ? settings.folders : QList<QByteArray>();
    }

    std::optional<QList<QByteArray>> find(const Request& request) override {
        const BalooSettings settings = balooSettings();
        // A folder that holds or lies in an excluded one is walked instead.
        for (const QByteArray& excluded : settings.excluded)
            if (isBelow(request.folder, excluded) || isBelow(excluded, request.folder)) return std::nullopt;
        // An argument list, never a shell line; the words follow "--", so
        // none of them is taken for an option.
        QList<QByteArray> arguments = {"-l", QByteArray::number(qMax<qsizetype>(1, request.limit)), "-d",
                                       request.folder, "--"};
        for (const QString& word : request.words)
            arguments.append(word.toUtf8());
        const std::optional<QByteArray> output = balooSearch(arguments);
        if (!output) return std::nullopt;
        QList<QByteArray> paths;
        for (const QByteArray& line : output->split('\n'))
            if (line.startsWith('/') && isBelow(line, request.folder)) paths.append(line);
        return paths;
    }

    // Baloo keeps the files' tags (their "user.xdg.tags") with even its basic
    // indexing. Folders it leaves out inside those it keeps would go
    // unsearched, so then it doesn't answer and everything is walked.
    std::optional<Tagged> tagged(const QString& name) override {
        const BalooSettings settings = balooSettings();
        if (!settings.enabled || settings.folders.isEmpty() || !settings.excluded.isEmpty()) return std::nullopt;
        // A name the query can't quote is looked for by the walk.
        if (name.isEmpty() || name.contains(u'"') || name.contains(u'\\')) return std::nullopt;
        QList<QByteArray> arguments = {"-l", "1000000", "--", "tag:\"" + name.toUtf8() + '"'};
        const std::optional<QByteArray> output = balooSearch(arguments);
        if (!output) return std::nullopt;
        Tagged result;
        result.folders = settings.folders;
        for (const QByteArray& line : output->split('\n'))
            if (line.startsWith('/')) result.paths.append(line);
        return result;
    }
};

} // namespace

} // namespace kestrove::SearchIndex

extern "C" __attribute__((visibility("default"))) void* kestrove_search_index_baloo_1() {
    // Each entry point keeps its own object, made on the first call and never to be deleted by the
    // caller. As void* carries no type, the address handed out is that of the Index base.
    static kestrove::SearchIndex::BalooIndex index;
    return static_cast<kestrove::SearchIndex::Index*>(&index);
}

extern "C" __attribute__((visibility("default"))) void* kestrove_search_index_tracker_1() {
    static kestrove::SearchIndex::TrackerIndex index;
    return static_cast<kestrove::SearchIndex::Index*>(&index);
}
