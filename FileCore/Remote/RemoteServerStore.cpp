/*
 * Keeps the list of servers in one settings value and their secrets in the keychain. A change
 * reads the whole list, alters it in memory and writes it back under `m_lock`, while the lookups
 * read without the lock. Records that can't be parsed travel through that cycle as raw JSON.
 * Clients built here report back what they learn about an S3 server, which goes into the stored
 * record by the same locked cycle.
 */
#include "FileCore/Remote/RemoteServer.h"

#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/S3Client.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace kestrove {

RemoteServerStore::RemoteServerStore(UserDefaults& defaults, QString key, RemoteKeychain keychain)
    : m_defaults(defaults), m_key(std::move(key)), m_keychain(std::move(keychain)) {}

RemoteServerStore& RemoteServerStore::shared() {
    static RemoteServerStore* store = // kept until quit
        new RemoteServerStore(UserDefaults::standard(), QStringLiteral("RemoteServers"),
                              RemoteKeychain(QStringLiteral("app.kestrove.remote-server")));
    return *store;
}

// Takes no lock, so a caller that writes the result back must hold `m_lock` across both calls. A
// missing value, malformed JSON and JSON that isn't an array all give an empty list.
QList<RemoteServerStore::Entry> RemoteServerStore::read() const {
    QList<Entry> entries;
    const auto data = m_defaults.dataValue(m_key);
    if (!data) return entries;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return entries;
    const QJsonArray array = document.array();
    entries.reserve(array.size());
    for (const QJsonValue& value : array) {
        Entry entry;
        entry.server = RemoteServer::fromJson(value);
        if (entry.server) {
            entry.id = entry.server->id;
        } else {
            // Kept as read, so that writing the list back does not lose it.
            entry.raw = value;
            // A value that isn't an object gives an empty text here, so its id stays null.
            const QString idText = value.toObject().value(QStringLiteral("id")).toString();
            // 36 characters is a UUID with hyphens and without braces; other lengths leave the id
            // null, and such a record can't be matched by `save` or `remove`.
            if (idText.size() == 36) entry.id = QUuid::fromString(idText);
        }
        entries.append(std::move(entry));
    }
    return entries;
}

// Replaces the whole stored list; the caller holds `m_lock`. When the old value was unreadable,
// `entries` started out empty, so the copy set aside is all that remains of it.
void RemoteServerStore::write(const QList<Entry>& entries) {
    // A stored value that could not be read at all is set aside instead of
    // being overwritten, each under a name of its own: "<key>Unreadable",
    // then "<key>Unreadable2", "<key>Unreadable3" … An earlier copy is never
    // replaced, and a value already set aside is not set aside again.
    const QJsonValue previous = m_defaults.storedValue(m_key);
    if (!previous.isUndefined()) {
        const auto data = m_defaults.dataValue(m_key);
        const bool readable = data && QJsonDocument::fromJson(*data).isArray();
        // Doesn't run for a readable value. If "RemoteServersUnreadable" holds something
        // different, n = 2 tries "RemoteServersUnreadable2", and so on until a name is free or
        // holds this same value.
        for (int n = 1; !readable; ++n) {
            const QString aside =
                m_key + QStringLiteral("Unreadable") + (n == 1 ? QString() : QString::number(n));
            const QJsonValue there = m_defaults.storedValue(aside);
            if (there == previous) break;
            if (there.isUndefined()) {
                m_defaults.setValue(aside, previous);
                break;
            }
        }
    }
    QJsonArray array;
    for (const Entry& entry : entries)
        array.append(entry.server ? QJsonValue(entry.server->toJson()) : entry.raw);
    m_defaults.setData(m_key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<RemoteServer> RemoteServerStore::servers() const {
    QList<RemoteServer> result;
    for (const Entry& entry : read())
        if (entry.server) result.append(*entry.server);
    return result;
}

std::optional<RemoteServer> RemoteServerStore::server(const QUuid& id) const {
    for (const Entry& entry : read())
        if (entry.server && entry.server->id == id) return entry.server;
    return std::nullopt;
}

// The keychain comes first: when storing the secret throws, the list is untouched and `changed`
// isn't sent.
void RemoteServerStore::save(const RemoteServer& server, const std::optional<QString>& secret) {
    if (secret) {
        if (secret->isEmpty())
            m_keychain.deleteItem(server.id);
        else
            m_keychain.set(*secret, server.id, QStringLiteral("Kestrove: ") + server.displayName());
    }
    {
        // The lock ends with this block, before the signal: a directly connected slot may call
        // `save` or `remove`, which would lock the same non-recursive mutex again.
        std::lock_guard guard(m_lock);
        QList<Entry> entries = read();
        bool replaced = false;
        for (Entry& entry : entries) {
            // Also matches an unreadable record whose id could be read, which the new record then
            // replaces. Null ids never match, so a server with a null id is appended.
            if (!entry.id.isNull() && entry.id == server.id) {
                RemoteServer kept = server;
                // What was learned of the same server stays (a form holds
                // the record as it was when opened).
                if (entry.server && entry.server->kind == server.kind && entry.server->endpoint == server.endpoint) {
                    // Stored true and passed false gives true, so saving can't clear a learned
                    // setting while kind and endpoint stay the same. With another endpoint the
                    // passed values stand.
                    kept.listsByMarker = kept.listsByMarker || entry.server->listsByMarker;
                    kept.refusesUploadList = kept.refusesUploadList || entry.server->refusesUploadList;
                }
                entry = Entry{kept, {}, server.id};
                replaced = true;
                break;
            }
        }
        if (!replaced) entries.append(Entry{server, {}, server.id});
        write(entries);
    }
    Q_EMIT changed();
}

void RemoteServerStore::remove(const QUuid& id) {
    m_keychain.deleteItem(id);
    {
        std::lock_guard guard(m_lock);
        QList<Entry> entries = read();
        // Takes out every entry with the id, whereas `save` replaces only the first.
        entries.removeIf([&](const Entry& entry) {
            return entry.server ? entry.server->id == id : (!id.isNull() && entry.id == id);
        });
        write(entries);
    }
    Q_EMIT changed();
}

std::optional<QString> RemoteServerStore::secret(const QUuid& id) const {
    return m_keychain.get(id);
}

std::shared_ptr<RemoteFileSystem> RemoteServerStore::fileSystem(const RemoteServer& server) {
    std::shared_ptr<RemoteFileSystem> client = server.makeFileSystem(secret(server.id).value_or(QString()));
    if (auto* s3 = dynamic_cast<S3Client*>(client.get())) {
        // The client may outlive the store; the pointer turns null when the store is destroyed,
        // and the callbacks then do nothing.
        QPointer<RemoteServerStore> self(this);
        if (!server.listsByMarker)
            s3->whenListingByMarkerIsLearned([self, id = server.id] {
                if (self) self->remember(id, &RemoteServer::listsByMarker);
            });
        if (!server.refusesUploadList)
            s3->whenUploadListRefusalIsLearned([self, id = server.id] {
                if (self) self->remember(id, &RemoteServer::refusesUploadList);
            });
    }
    return client;
}

// A record removed in the meantime isn't brought back: without a match nothing is written.
void RemoteServerStore::remember(const QUuid& id, bool RemoteServer::*learned) {
    std::lock_guard guard(m_lock);
    QList<Entry> entries = read();
    for (Entry& entry : entries) {
        if (!entry.server || entry.server->id != id || entry.server->kind != RemoteServer::Kind::s3) continue;
        // Already known, so the settings aren't written again.
        if ((*entry.server).*learned) return;
        (*entry.server).*learned = true;
        write(entries);
        return;
    }
}

void RemoteServerStore::removeLeftOverUploads(const TransferContext& context) {
    for (const RemoteServer& server : servers()) {
        context.checkCancelled();
        if (server.kind != RemoteServer::Kind::s3) continue;
        try {
            // The record's key needs no secret: a stand-in one names it.
            const auto named = std::dynamic_pointer_cast<S3Client>(server.makeFileSystem(QStringLiteral("-")));
            // Checked before `fileSystem` below, which is what reads the keychain.
            if (!named || RemoteStaging::leftOver(named->stagingServer()).isEmpty()) continue;
            if (const auto client = std::dynamic_pointer_cast<S3Client>(fileSystem(server)))
                client->cleanUpStaging(context);
        } catch (const CancelledError&) {
            // Cancellation ends the whole pass, while another `Error` only passes over the one
            // server.
            throw;
        } catch (const Error&) {
            // A server that can't be set up or reached: kept for later.
        }
    }
}

} // namespace kestrove
