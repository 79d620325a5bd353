#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QAction;

namespace kestrove {

class FolderViewController;
class PaneServices;
class PhoneTransfers;

// The pane's commands that hand its folder or selection to the comparison
// tools and to the phone page: compareFolders:, compareFiles:, sendToPhone:
// and receiveFromPhone:. None of them works while the pane shows a server.
namespace PaneCompareCommands {

// The slot of the pane's services they use, read each time (empty: the
// phone commands are off).
struct Services {
    PhoneTransfers* const& phone; // Send to Phone, Receive from Phone
    static Services of(PaneServices& services);
};

bool handles(const QString& command);
bool validate(FolderViewController& pane, const Services& services, const QString& command, QAction* item);
void perform(FolderViewController& pane, const Services& services, const QString& command);

} // namespace PaneCompareCommands
} // namespace kestrove
