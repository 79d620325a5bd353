// A stand-in for Tracker's file miner on the session bus: an in-memory store
// with Tracker's own file ontology, filled from the SPARQL update in the
// file given, served over D-Bus by Tracker's own endpoint under the miner's
// name. Prints "ready" once the name is owned; ends when its input closes.
// With --own NAME it only owns that name (a stand-in for another index's
// service). Usage: TrackerEndpoint UPDATE.rq | TrackerEndpoint --own NAME

#include <gio/gio.h>
#include <libtracker-sparql/tracker-sparql.h>

#include <cstdio>
#include <string>

namespace {

gboolean inputClosed(GIOChannel*, GIOCondition, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int fail(const char* what, GError* error) {
    std::fprintf(stderr, "TrackerEndpoint: %s: %s\n", what, error ? error->message : "failed");
    return 1;
}

} // namespace

// Owns the name on the bus; false when another has it.
bool own(GDBusConnection* bus, const char* name, GError** error) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error);
    if (!reply) return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == 1;
}

// Prints "ready" and runs until the input closes.
int serveUntilInputCloses() {
    std::printf("ready\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), inputClosed, loop);
    g_main_loop_run(loop);
    return 0;
}

int main(int argc, char** argv) {
    GError* error = nullptr;
    if (argc == 3 && std::string(argv[1]) == "--own") {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return fail("reaching the session bus", error);
        if (!own(bus, argv[2], &error)) return fail("owning the name", error);
        return serveUntilInputCloses();
    }
    if (argc != 2) return 2;
    gchar* update = nullptr;
    if (!g_file_get_contents(argv[1], &update, nullptr, &error)) return fail("reading the update", error);
    GFile* ontology = tracker_sparql_get_ontology_nepomuk();
    TrackerSparqlConnection* store =
        tracker_sparql_connection_new(TRACKER_SPARQL_CONNECTION_FLAGS_NONE, nullptr, ontology, nullptr, &error);
    if (!store) return fail("making the store", error);
    tracker_sparql_connection_update(store, update, nullptr, &error);
    if (error) return fail("filling the store", error);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail("reaching the session bus", error);
    TrackerEndpointDBus* endpoint = tracker_endpoint_dbus_new(store, bus, nullptr, nullptr, &error);
    if (!endpoint) return fail("serving the store", error);
    if (!own(bus, "org.freedesktop.Tracker3.Miner.Files", &error)) return fail("owning the miner's name", error);
    serveUntilInputCloses();
    g_object_unref(endpoint);
    g_object_unref(store);
    g_free(update);
    return 0;
}
