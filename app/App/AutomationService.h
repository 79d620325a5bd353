#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kestrove {

// org.kestrove.Kestrove1 on the session bus: the automation actions for
// scripts and launchers (and `kestrove --action`). The methods that give
// files back answer once their worker is done; the others show their page
// at once and answer nothing.
class AutomationService : public QObject {
    Q_OBJECT
public:
    static inline const QString busName = QStringLiteral("org.kestrove.Kestrove1");
    static inline const QString objectPath = QStringLiteral("/org/kestrove/Kestrove1");
    static inline const QString interfaceName = QStringLiteral("org.kestrove.Kestrove1");

    explicit AutomationService(QObject* parent = nullptr);
    // Serves the object and claims the bus name once the session bus is
    // reached (on a worker); nothing when there is no bus, or another
    // instance holds the name. `done` (tests) runs on the main thread after.
    void registerOnSessionBus(std::function<void(bool served)> done = {});
};

class AutomationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrove.Kestrove1")
public:
    explicit AutomationAdaptor(AutomationService* service);

public Q_SLOTS:
    // Paths of the newest matching files; an empty folder scans the Library's places.
    QStringList FindFiles(const QString& search, const QString& folder, int limit,
                          const QDBusMessage& message);
    // The newest download's path, or no path.
    QStringList LatestDownload(const QDBusMessage& message);
    void Search(const QString& text);
    void SearchByMeaning(const QString& description);
    void SortDownloads();
    void Reveal(const QStringList& paths);
};

} // namespace kestrove
