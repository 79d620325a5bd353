#pragma once

#include "Design/OpenWith.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace kestrove {

// The applications offered for a selection of folders: those that declare
// they open folders, then the editors, development environments, terminals,
// Git clients and file managers of a fixed list that are installed; never
// this application itself.
namespace FolderApps {

// The desktop entry ids of the fixed list, in the order they are tried.
const QStringList& knownIDs();
// This application's desktop entry id.
QString ownID();
// The applications to offer: the declared ones, then the installed known
// ones, without this application, without entries of the former product
// ("app.brindle." ids), each id once (the first wins), sorted by name
// without ".app", case ignored (equal names keep their order).
QList<OpenWith::Application> select(const QList<OpenWith::Application>& declared,
                                    const QList<OpenWith::Application>& known, const QString& ownID);
// Worker threads: reads the desktop's application entries.
QList<OpenWith::Application> apps();

} // namespace FolderApps

// What an "Open With" entry does.
namespace OpenWithAction {

struct Choice {
    QString appId;
    bool always = false; // "Always Open With" was on
};

// Opens items with an application and asks which one ("Other…"). Without
// one, the desktop's: launched on a worker, and the chooser dialog.
class Apps {
public:
    virtual ~Apps() = default;
    virtual void open(const QString& appId, const QList<QUrl>& urls) = 0;
    // The pick for documents (or folders); none when cancelled.
    virtual std::optional<Choice> choose(bool documents, QWidget* parent) = 0;
};

// Opens the URLs with the application (on a worker; a failure is not reported).
void open(const QString& appId, const QList<QUrl>& urls, Apps* apps = nullptr);
// "Other…": the user picks an application in a chooser; for documents the
// chooser offers "Always Open With", which makes the pick the default for
// the first document's type. Then the URLs open with it.
void chooseOther(const QList<QUrl>& urls, bool documents, QWidget* parent, Apps* apps = nullptr);
// The chooser's message.
QString chooserMessage(bool documents);
// The desktop's chooser that "Other…" shows without `Apps`: every
// application, narrowed by a search field. None when cancelled.
std::optional<Choice> runChooser(bool documents, QWidget* parent);

} // namespace OpenWithAction

namespace OpenWithMenu {

inline constexpr int limit = 25;

// The applications of a file, arranged for the submenu: the default first
// (when there is one), then the others without the default, sorted by name
// (case ignored; equal names keep their order), at most `limit` of them.
QList<OpenWith::Application> arrange(const QList<OpenWith::Application>& apps, int max = limit);

// The "Open With" submenu of files (`documents`) or folders: "Other…" at
// once, the applications (read on a worker) when they arrive. `askAlways`:
// "Other…" offers to make the choice the default (not for folders and
// packages). `done` (tests) runs after the applications were added; then
// the menu's property "kestroveFilled" is true. The entries open through
// `apps` (none: the desktop's).
QMenu* make(const QList<QUrl>& urls, bool documents, bool askAlways, QWidget* parent,
            std::function<void()> done = {}, OpenWithAction::Apps* apps = nullptr);

} // namespace OpenWithMenu

} // namespace kestrove
