#pragma once

#include <QObject>

namespace kestrove {

// Tells when the computer wakes from suspend or hibernation: logind's
// PrepareForSleep signal on the system bus, listened to from the first
// call of install() (the bus is reached on a worker). On each wake the
// live-search counts are brought in line with their searches again and the
// free space of every volume read so far is read afresh. Main thread.
class SystemWake : public QObject {
    Q_OBJECT
public:
    static SystemWake& shared();
    // Starts listening; once.
    void install();

Q_SIGNALS:
    void woke();

public Q_SLOTS:
    // logind's signal: true before the computer sleeps, false once it woke.
    void prepareForSleep(bool sleeping);

private:
    SystemWake();
    bool m_installed = false;
};

} // namespace kestrove
