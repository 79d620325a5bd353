#pragma once

#include "FileOps/Backups/BackupStatus.h"
#include "Operations/OperationCenter.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// Go › Backups…: what the backups hold (the latest backup, the local
// snapshots and the newest of them) in an alert that offers to browse the
// backups of the active pane's folder: the folder as the newest snapshot
// keeps it opens in a new tab, else the backup program opens.
namespace Backups {

// The backup programs whose window browses their backups, in the order tried.
inline const char* const programs[] = {"org.gnome.DejaDup.desktop", "timeshift-gtk.desktop"};

// What the command asks of the rest of the application; tests stand in.
class Context {
public:
    virtual ~Context() = default;
    // Read on a worker.
    virtual QList<MountEntry> mounts();
    virtual std::optional<QString> dejaDupSetting();
    virtual bool isInstalled(const QString& appId);
    // On the main thread.
    virtual int ask(const OperationCenter::Question& question);
    virtual void open(const QUrl& folder);
    virtual void launch(const QString& appId);
    // The end of the command (tests).
    virtual void finished() {}
};

// The context the menu command uses: the one installed (tests), else the
// desktop's own.
Context& context();
void setContext(Context* context);

// What to browse for a folder: its copy in the newest snapshot that keeps
// it, else the first backup program installed; neither when there is nothing.
struct Browse {
    std::optional<QByteArray> place;
    QString program;
    bool possible() const { return place.has_value() || !program.isEmpty(); }
};

// Reads the state on a worker, then asks on the main thread; `folder` is
// the active pane's local folder (none without a window).
void showStatus(Context& context, const std::optional<QUrl>& folder);

} // namespace Backups
} // namespace kestrove
