// The receipts, sensitive-files and search-by-meaning pages, joined to the
// menus; the picture search joined to the pane's search; the picture index
// told of the pictures that left their places.

#include "App/AppCommands.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/Finders/PictureIndex.h"
#include "Finders/MeaningSearchPage.h"
#include "Finders/ReceiptsPage.h"
#include "Finders/SensitiveFiles.h"
#include "Operations/OperationCenter.h"
#include "Support/Commands.h"

#include <QCoreApplication>

namespace kestrove {

namespace {

// Tools › Receipts & Invoices…, Sensitive Files… and Search by Meaning…
class FinderCommands : public CommandResponder {
public:
    static FinderCommands& shared() {
        static FinderCommands commands;
        return commands;
    }
    bool respondsTo(const QString& command) const override {
        return command == u"showReceipts:" || command == u"showSensitiveFiles:" ||
               command == u"showMeaningSearch:";
    }
    void perform(const QString& command) override {
        if (command == u"showReceipts:") {
            ReceiptsPage::show();
        } else if (command == u"showSensitiveFiles:") {
            SensitiveFiles::show();
        } else if (command == u"showMeaningSearch:") {
            std::optional<QUrl> folder;
            if (FolderViewController* pane = BrowserWindowController::activeFolder()) {
                const QUrl local = pane->session().localURL();
                if (!local.isEmpty()) folder = local;
            }
            MeaningSearchPage::show(std::nullopt, folder);
        }
    }
};

} // namespace

namespace Wiring {

void installFinders() {
    QList<CommandResponder*>& others = AppCommands::shared().services().others;
    if (!others.contains(&FinderCommands::shared())) others.append(&FinderCommands::shared());
    // What was read in a picture that was moved away or sent to the Trash is
    // dropped (off the main thread: the index may be reading a picture).
    static bool forgetting = false;
    if (forgetting) return;
    forgetting = true;
    QObject::connect(&OperationCenter::shared(), &OperationCenter::operationRecorded, qApp,
                     [](const OperationRecordPtr& record) {
                         PictureIndex::shared().forgetLater(PictureIndex::leftBy(*record));
                     });
}

} // namespace Wiring
} // namespace kestrove
