#include "App/AutomationService.h"

#include "App/Automation.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <algorithm>

namespace kestrove {

namespace {

QStringList automationPaths(const QList<QByteArray>& paths) {
    QStringList out;
    for (const QByteArray& path : paths)
        out.append(FileName::decode(path));
    return out;
}

// Answers the call from a worker of `pool` (the pool of the volume the work
// reads) once the work is done: the bus is never waited on from the main thread.
template <typename Work>
void answerAutomationLater(const QDBusMessage& message, QThreadPool* pool, Work work) {
    message.setDelayedReply(true);
    WorkPools::run(pool, [message, work] {
        QDBusConnection::sessionBus().send(message.createReply(QVariant(automationPaths(work()))));
    });
}

} // namespace

AutomationService::AutomationService(QObject* parent) : QObject(parent) {
    new AutomationAdaptor(this);
}

void AutomationService::registerOnSessionBus(std::function<void(bool)> done) {
    WorkPools::run(
        WorkPools::system(), this, [] { return QDBusConnection::sessionBus().isConnected(); },
        [this, done](bool connected) {
            if (!connected || !QDBusConnection::sessionBus().registerObject(objectPath, this)) {
                if (done) done(false);
                return;
            }
            WorkPools::run(
                WorkPools::system(), this,
                [] { return QDBusConnection::sessionBus().registerService(busName); },
                [done](bool claimed) {
                    if (done) done(claimed);
                });
        });
}

AutomationAdaptor::AutomationAdaptor(AutomationService* service) : QDBusAbstractAdaptor(service) {}

QStringList AutomationAdaptor::FindFiles(const QString& search, const QString& folder, int limit,
                                         const QDBusMessage& message) {
    const int most = std::min(limit, Automation::mostResults);
    const QByteArray root = FileName::encode(folder);
    // Without a folder, the Library's places in the home are scanned.
    answerAutomationLater(message, WorkPools::forPath(root.isEmpty() ? SupportPaths::home() : root),
                          [search, root, most] { return Automation::findFiles(search, root, most); });
    return {};
}

QStringList AutomationAdaptor::LatestDownload(const QDBusMessage& message) {
    const QByteArray downloads = Automation::downloadsFolder();
    answerAutomationLater(message, WorkPools::forPath(downloads), [downloads] {
        const std::optional<QByteArray> latest =
            downloads.isEmpty() ? std::nullopt : Automation::latestDownload(downloads);
        return latest ? QList<QByteArray>{*latest} : QList<QByteArray>{};
    });
    return {};
}

void AutomationAdaptor::Search(const QString& text) {
    Automation::search(text);
}

void AutomationAdaptor::SearchByMeaning(const QString& description) {
    Automation::searchByMeaning(description);
}

void AutomationAdaptor::SortDownloads() {
    Automation::sortDownloads();
}

void AutomationAdaptor::Reveal(const QStringList& paths) {
    QList<QByteArray> encoded;
    for (const QString& path : paths)
        encoded.append(FileName::encode(path));
    Automation::reveal(encoded);
}

} // namespace kestrove
