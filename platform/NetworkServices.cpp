#include "platform/NetworkServices.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QTimer>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>

namespace kestrove {

namespace {

QString schemeOf(const QString& type) {
    if (type.startsWith(u"_smb")) return QStringLiteral("smb");
    if (type.startsWith(u"_sftp-ssh")) return QStringLiteral("sftp");
    return QStringLiteral("dav");
}

// The Avahi side: a client and one browser per type on Avahi's own thread;
// what they see is handed to the main thread. Lives until the program ends.
struct AvahiBrowsing {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                        const char* type, const char*, AvahiLookupResultFlags, void*) {
        if (!name || !type) return;
        const QString service = QString::fromUtf8(name);
        const QString kind = QString::fromUtf8(type);
        NetworkServices* table = &NetworkServices::shared();
        if (event == AVAHI_BROWSER_NEW)
            QMetaObject::invokeMethod(table, [table, service, kind] { table->found(service, kind); });
        else if (event == AVAHI_BROWSER_REMOVE)
            QMetaObject::invokeMethod(table, [table, service] { table->removed(service); });
    }

    // Browsers are made whenever the daemon is (again) running.
    static void clientState(AvahiClient* client, AvahiClientState state, void*) {
        if (state != AVAHI_CLIENT_S_RUNNING) return;
        for (const char* type : NetworkServices::types)
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type, "local",
                                      AvahiLookupFlags(0), browsed, nullptr);
    }

    void begin() {
        poll = avahi_threaded_poll_new();
        if (!poll) return;
        int error = 0;
        // Without a daemon the client waits for one instead of failing.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, clientState, nullptr, &error);
        if (!client) return;
        avahi_threaded_poll_start(poll);
    }
};

} // namespace

NetworkServices& NetworkServices::shared() {
    static NetworkServices* services = [] {
        auto* made = new NetworkServices;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *services;
}

void NetworkServices::start() {
    if (m_started) return;
    m_started = true;
    // Reaching the system bus is a blocking call: on the system pool.
    WorkPools::run(WorkPools::system(), [] {
        static AvahiBrowsing browsing;
        browsing.begin();
    });
}

void NetworkServices::found(const QString& name, const QString& type) {
    const QString scheme = schemeOf(type);
    if (m_hosts.contains(name) && scheme != u"smb") return;
    // The host's name from the service's (free text): a DNS label, every
    // other character a hyphen, so no announcement can shape the address.
    QString host = name;
    for (QChar& c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-') c = u'-';
    m_hosts.insert(name, scheme + QStringLiteral("://") + host + QStringLiteral(".local"));
    tableChanged();
}

void NetworkServices::removed(const QString& name) {
    if (m_hosts.remove(name) == 0) return;
    tableChanged();
}

// Several sightings in a row make one notice.
void NetworkServices::tableChanged() {
    if (m_notifying) return;
    m_notifying = true;
    QTimer::singleShot(0, this, [this] {
        m_notifying = false;
        Q_EMIT changed();
    });
}

} // namespace kestrove
