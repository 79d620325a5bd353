#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kestrove {

// org.kestrove.Kestrove1 on the session bus: the automation actions for
// scripts and launchers (and `kestrove --action`). The methods that give
// files back answer once their worker is done, one call per caller and two
// in all at a time; a few more wait, and beyond those a call is refused
// with org.kestrove.Kestrove1.Error.Busy. The others show their page at
// once and answer nothing.
class AutomationService : public QObject {
    Q_OBJECT
public:
    static inline const QString busName = QStringLiteral("org.kestrove.Kestrove1");
    static inline const QString objectPath = QStringLiteral("/org/kestrove/Kestrove1");
    static inline const QString interfaceName = QStringLiteral("org.kestrove.Kestrove1");
    // The calls that read the disk: how many run at once in all (one per
    // caller), how many more may wait in all and for one caller, and the
    // error a call beyond those is refused with.
    static constexpr int mostRunning = 2;
    static constexpr int mostWaiting = 8;
    static constexpr int mostWaitingPerCaller = 2;
    static inline const QString busyError = QStringLiteral("org.kestrove.Kestrove1.Error.Busy");
    // The error Reveal answers with when it left paths out.
    static inline const QString leftOutError = QStringLiteral("org.kestrove.Kestrove1.Error.LeftOut");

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
    // At most Automation::mostRevealed paths, under the budget of requests
    // from outside; an error reply names the paths left out.
    void Reveal(const QStringList& paths, const QDBusMessage& message);
};

} // namespace kestrove
