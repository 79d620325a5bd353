// The tools that describe items join the application: Get Info panels, the
// checksums panel, the photo locations page, and the media strip and map
// link of the inspector.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Inspector/InspectorView.h"
#include "Media/MediaStrip.h"
#include "Media/PhotoMapWindow.h"
#include "Tools/Small/ChecksumWindow.h"
#include "Tools/Small/InfoWindow.h"

namespace kestrove::Wiring {

namespace {

// The strip of a sound or film in the panes' inspectors.
class ShellMediaStrips final : public MediaStripMaker {
public:
    QWidget* mediaStrip(const QUrl& url, int width) override { return MediaStrip::make(url, width); }
};

} // namespace

void installInfoTools() {
    struct Info final : InfoPanels {
        void showInfo(const QList<QUrl>& items) override {
            for (const QUrl& item : items)
                InfoWindow::show(item);
        }
    };
    static Info info;
    PaneServices::application().info = &info;
    struct PhotoMaps final : PhotoMapPage {
        void showPhotoMap(FolderViewController* pane, const QUrl& folder, const QList<FileItem>& items) override {
            PhotoMapWindow::show(folder, items, pane);
        }
    };
    static PhotoMaps photoMaps;
    PaneServices::application().photoMap = &photoMaps;
    struct Checksums final : ChecksumWindows {
        void showChecksums(const QUrl& file, FolderViewController*) override { ChecksumWindow::show(file); }
    };
    static Checksums checksums;
    PaneServices::application().checksums = &checksums;
    static ShellMediaStrips mediaStrips;
    PaneServices::application().mediaStrips = &mediaStrips;
}

} // namespace kestrove::Wiring
