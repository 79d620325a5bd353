#pragma once

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

class FolderViewController;

// "shareSafely:" of a pane: clean copies of the chosen items, without their
// hidden details, handed on for sharing. The command stays disabled without it.
namespace PaneShareHook {
inline std::function<void(FolderViewController*, const QList<QUrl>&)> shareSafely;
}

} // namespace kestrove
