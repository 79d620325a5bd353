#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace kestrove {

// org.freedesktop.FileManager1 on the session bus, so "show in folder"
// requests of other programs open in Kestrove. Only file: URIs are taken.
class FileManagerService : public QObject {
    Q_OBJECT
public:
    explicit FileManagerService(QObject* parent = nullptr);
    // Serves the object and claims the bus name once the session bus is
    // reached (on a worker: connecting and claiming wait for the bus); nothing
    // when there is no bus, or another file manager holds the name.
    void registerOnSessionBus();

    // file: URIs only; anything else is dropped.
    static QList<QUrl> fileURLs(const QStringList& uris);
};

class FileManagerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManagerAdaptor(FileManagerService* service);

public Q_SLOTS:
    void ShowFolders(const QStringList& uris, const QString& startupId);
    void ShowItems(const QStringList& uris, const QString& startupId);
    void ShowItemProperties(const QStringList& uris, const QString& startupId);
};

} // namespace kestrove
