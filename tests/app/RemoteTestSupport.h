/*
 * Lets app code that talks to remote servers run against a tree held in memory, and gives tests a
 * fixture that registers such a server with the app. Each server operation goes through one entry
 * step that checks for cancellation, logs the call and runs the test's hook; it then works on a
 * map of paths under a mutex. A test fills the tree and sets the hook, starts the work, and reads
 * back the tree, the log and the number of blocked downloads. The hook and the copy switch lie
 * outside the mutex, so set them before other threads use the server.
 */
#pragma once

#include "AlertAnswers.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/TransferContext.h"
#include "Remote/RemoteConnections.h"
#include "Windows/ProblemsWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QCheckBox>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kestrove::test {

// A server held in memory: paths to files and folders, with switches that
// make calls fail, block until released, or refuse server-side copies.
// Safe to use from several threads.
class MemoryServer : public RemoteFileSystem {
public:
    // A node doesn't know its children. The tree exists only in the map's keys, so what a folder
    // holds is whatever keys lie below its path.
    struct Node {
        bool folder = false;
        QByteArray data;
        std::optional<Date> modified;
        std::optional<QString> etag;
        bool link = false; // listed as a link to a folder holding what is below it
    };

    // Reported by capabilities() and also enforced by copy(), so a caller that ignores the
    // capability gets an error.
    bool serverSideCopy = true;
    // Called first by every operation with its name and path; may throw.
    std::function<void(const QString& operation, const QString& path)> before;

    RemoteCapabilities capabilities() const override { return {serverSideCopy, false, true}; }

    // Test setup goes around enter(), so it is not logged and doesn't trigger the hook. Missing
    // parents are made, and a node already at the path is replaced.
    void putFile(const QString& path, const QByteArray& data, std::optional<QString> etag = std::nullopt) {
        std::lock_guard guard(m_lock);
        addParents(path);
        m_nodes[RemotePath::normalize(path)] = Node{false, data, Date::now(), std::move(etag)};
    }
    void putFolder(const QString& path) {
        std::lock_guard guard(m_lock);
        addParents(path);
        m_nodes[RemotePath::normalize(path)] = Node{true, {}, {}, {}};
    }
    // A link to a folder; the items put below it are what it leads to.
    void putFolderLink(const QString& path) {
        std::lock_guard guard(m_lock);
        addParents(path);
        m_nodes[RemotePath::normalize(path)] = Node{true, {}, {}, {}, true};
    }
    // Returns a copy, so the caller holds nothing that points into the map once the lock is gone.
    std::optional<Node> node(const QString& path) const {
        std::lock_guard guard(m_lock);
        const auto found = m_nodes.constFind(RemotePath::normalize(path));
        if (found == m_nodes.constEnd()) return std::nullopt;
        return *found;
    }
    bool has(const QString& path) const { return node(path).has_value(); }
    // A missing path and an empty file both give an empty array; has() tells them apart.
    QByteArray data(const QString& path) const {
        const auto n = node(path);
        return n ? n->data : QByteArray();
    }
    QStringList paths() const {
        std::lock_guard guard(m_lock);
        return m_nodes.keys();
    }
    QStringList calls() const {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    int count(const QString& operation) const {
        std::lock_guard guard(m_lock);
        int n = 0;
        // The added space makes the whole operation name match. Calls that later failed are
        // counted too, as logging comes before the hook and the checks.
        for (const QString& call : m_calls)
            if (call.startsWith(operation + u' ')) ++n;
        return n;
    }

    // Blocking: while held, downloads wait until released (or cancelled).
    void hold() {
        std::lock_guard guard(m_lock);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard guard(m_lock);
            m_held = false;
        }
        // Wakes the waiters after the lock is given up, so they can take it at once.
        m_wake.notify_all();
    }
    // Counts downloads asleep in the wait. One that needn't sleep raises and lowers the count
    // without giving up the lock, so it is not seen here.
    int waiting() const {
        std::lock_guard guard(m_lock);
        return m_waiting;
    }

    QList<RemoteItem> list(const QString& path, const TransferContext& context) override {
        enter(QStringLiteral("list"), path, context);
        std::lock_guard guard(m_lock);
        const QString folder = RemotePath::normalize(path);
        // The root counts as existing though it may have no node. For other paths contains() has
        // to come first, because operator[] would insert an empty node for a missing one.
        if (folder != u"/" && (!m_nodes.contains(folder) || !m_nodes[folder].folder))
            throw RemoteError::notFound(folder);
        QList<RemoteItem> items;
        // Finds direct children by their parent: "/a/b.txt" is listed in "/a" but not in "/". The
        // items come in the map's sorted order.
        for (auto it = m_nodes.constBegin(); it != m_nodes.constEnd(); ++it)
            if (it.key() != u"/" && RemotePath::parent(it.key()) == folder)
                items.append(itemOf(it.key(), *it));
        return items;
    }
    RemoteItem stat(const QString& path, const TransferContext& context) override {
        enter(QStringLiteral("stat"), path, context);
        std::lock_guard guard(m_lock);
        const QString p = RemotePath::normalize(path);
        if (p == u"/") return RemoteItem(p, true, 0);
        if (!m_nodes.contains(p)) throw RemoteError::notFound(p);
        return itemOf(p, m_nodes[p]);
    }
    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const TransferContext& context) override {
        enter(QStringLiteral("download"), path, context);
        {
            // The lock has its own block because node() below takes the same mutex, which can't be
            // locked twice by one thread.
            std::unique_lock lock(m_lock);
            ++m_waiting;
            m_wake.wait(lock, [&] { return !m_held || context.isCancelled(); });
            --m_waiting;
        }
        // A cancelled download also gets past the wait, and this stops it before a local file is
        // created.
        context.checkCancelled();
        const auto n = node(path);
        if (!n || n->folder) throw RemoteError::notFound(path);
        QFile file(QString::fromUtf8(FileUrl::path(localFile)));
        if (!file.open(QIODevice::WriteOnly)) throw RemoteError::process(QStringLiteral("can't write"));
        file.write(n->data);
        file.close();
        if (progress) progress(n->data.size(), n->data.size());
    }
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const TransferContext& context) override {
        enter(QStringLiteral("upload"), path, context);
        QFile file(QString::fromUtf8(FileUrl::path(localFile)));
        if (!file.open(QIODevice::ReadOnly)) throw RemoteError::notFound(FileUrl::displayPath(localFile));
        // Read before the lock is taken, so disk access doesn't hold up other threads.
        const QByteArray bytes = file.readAll();
        std::lock_guard guard(m_lock);
        const QString p = RemotePath::normalize(path);
        // Unlike putFile(), an upload needs its parent folder to exist, so code that forgets to
        // make folders fails here. The root is let through because it may have no node.
        if (!m_nodes.contains(RemotePath::parent(p)) && RemotePath::parent(p) != u"/")
            throw RemoteError::notFound(RemotePath::parent(p));
        // Each upload gets a new tag, "up-1", then "up-2", even when the bytes are the same.
        m_nodes[p] = Node{false, bytes, Date::now(), QStringLiteral("up-%1").arg(++m_version)};
        // Called with the lock still held, so the callback must not call back into this server.
        if (progress) progress(bytes.size(), bytes.size());
    }
    void makeFolder(const QString& path, const TransferContext& context) override {
        enter(QStringLiteral("makeFolder"), path, context);
        std::lock_guard guard(m_lock);
        const QString p = RemotePath::normalize(path);
        if (m_nodes.contains(p)) throw RemoteError::exists(p);
        m_nodes[p] = Node{true, {}, {}, {}};
    }
    void move(const QString& from, const QString& to, const TransferContext& context) override {
        enter(QStringLiteral("move"), from, context);
        std::lock_guard guard(m_lock);
        transplant(RemotePath::normalize(from), RemotePath::normalize(to), true);
    }
    void deleteItem(const RemoteItem& item, const TransferContext& context) override {
        enter(QStringLiteral("delete"), item.path, context);
        std::lock_guard guard(m_lock);
        const QString p = RemotePath::normalize(item.path);
        if (!m_nodes.contains(p)) throw RemoteError::notFound(p);
        // keys() returns a list of its own, so removing nodes doesn't disturb the loop. A folder
        // goes with everything inside it.
        for (const QString& key : m_nodes.keys())
            if (key == p || RemotePath::isInside(key, p)) m_nodes.remove(key);
    }
    void copy(const QString& from, const QString& to, const TransferContext& context) override {
        enter(QStringLiteral("copy"), from, context);
        // Refused after enter(), so the attempt still shows in count("copy").
        if (!serverSideCopy) throw RemoteError::unsupported(QStringLiteral("Copying"));
        std::lock_guard guard(m_lock);
        transplant(RemotePath::normalize(from), RemotePath::normalize(to), false);
    }

private:
    // The order matters: a cancelled call is not logged, a call the hook makes fail is, and the
    // lock is given up before the hook runs so that the hook can use the server.
    void enter(const QString& operation, const QString& path, const TransferContext& context) {
        context.checkCancelled();
        {
            std::lock_guard guard(m_lock);
            m_calls.append(operation + u' ' + RemotePath::normalize(path));
        }
        if (before) before(operation, RemotePath::normalize(path));
    }
    // Call with the lock held. "/a/b/c.txt" adds "/a/b" and then "/a"; folders already there keep
    // their nodes, and the root is never stored.
    void addParents(const QString& path) {
        QString parent = RemotePath::parent(path);
        while (parent != u"/") {
            if (!m_nodes.contains(parent)) m_nodes[parent] = Node{true, {}, {}, {}};
            parent = RemotePath::parent(parent);
        }
    }
    static RemoteItem itemOf(const QString& path, const Node& node) {
        RemoteItem item(path, node.folder, node.data.size(), node.modified, node.etag);
        item.isLink = node.link;
        return item;
    }
    // Call with the lock held and with normalized paths. From "/a" to "/b", the key "/a/x.txt"
    // keeps its tail "/x.txt" and becomes "/b/x.txt", while "/a" itself has an empty tail and
    // becomes "/b". The new nodes are gathered first, so the map doesn't change while it is being
    // walked.
    void transplant(const QString& from, const QString& to, bool removing) {
        if (!m_nodes.contains(from)) throw RemoteError::notFound(from);
        QMap<QString, Node> moved;
        for (auto it = m_nodes.constBegin(); it != m_nodes.constEnd(); ++it)
            if (it.key() == from || RemotePath::isInside(it.key(), from))
                moved.insert(to + it.key().mid(from.size()), *it);
        if (removing)
            for (const QString& key : m_nodes.keys())
                if (key == from || RemotePath::isInside(key, from)) m_nodes.remove(key);
        for (auto it = moved.constBegin(); it != moved.constEnd(); ++it)
            m_nodes.insert(it.key(), *it);
    }

    // Guards the tree, the log, the held flag and both counters. It is mutable so that const
    // readers can lock it.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    QMap<QString, Node> m_nodes;
    QStringList m_calls;
    bool m_held = false;
    int m_waiting = 0;
    int m_version = 0;
};

// A memory server registered as a transient server, alerts answered by a
// script and recorded, the Problems list emptied before and after.
class RemoteServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Problems::shared().clear();
        server = std::make_shared<MemoryServer>();
        // A new id for each test, because the registry is shared and TearDown doesn't take the
        // server out of it.
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("Photos");
        record.kind = RemoteServer::Kind::webdav;
        root = RemoteConnections::shared().registerServer(record, server);
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            offeredApplyToAll.append(alert.showsSuppressionButton);
            // With no answer queued, an alert gets its first button, so an unexpected question
            // doesn't block a test but still shows in the recorded texts.
            int code = PaneAlert::firstButton;
            if (!answers.isEmpty()) {
                const auto [answer, all] = answers.takeFirst();
                code = answer;
                if (all) alert.suppressionButton()->setChecked(true);
            }
            return code;
        });
    }
    void TearDown() override {
        // The handler holds a pointer to this fixture, so it has to go before the fixture does.
        test::answerAlerts({});
        Problems::shared().clear();
    }

    // The location URL of a server path.
    QUrl at(const QString& path, bool folder = false) const {
        return RemoteLocation(record.id, path).url(folder);
    }
    // Answers the next alert with the button at `index` (0 first).
    void answer(int index, bool applyToAll = false) {
        answers.append({PaneAlert::firstButton + index, applyToAll});
    }
    QStringList problems(const QString& verb) const {
        QStringList result;
        for (const auto& problem : Problems::shared().items())
            if (problem.verb == verb) result.append(problem.reason);
        return result;
    }

    TempDir temp;
    std::shared_ptr<MemoryServer> server;
    // Tests copy this record and change its id to describe a further server.
    RemoteServer record;
    QUrl root;
    QStringList alerts;
    QList<bool> offeredApplyToAll;
    QList<std::pair<int, bool>> answers;
};

} // namespace kestrove::test
