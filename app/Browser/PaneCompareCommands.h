#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QAction;

namespace kestrove {

class FolderViewController;

// The pane's commands that hand its folder or selection to the comparison
// tools and to the phone page: compareFolders:, compareFiles:, sendToPhone:
// and receiveFromPhone:. None of them works while the pane shows a server.
namespace PaneCompareCommands {

bool handles(const QString& command);
bool validate(FolderViewController& pane, const QString& command, QAction* item);
void perform(FolderViewController& pane, const QString& command);


} // namespace PaneCompareCommands
} // namespace kestrove
