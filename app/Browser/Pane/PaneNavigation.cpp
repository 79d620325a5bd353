// Navigating a pane and opening items.

#include "Browser/Pane/PaneNavigation.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneSelection.h"

#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "Operations/OperationCenter.h"
#include "Support/FolderSizes.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <utility>

namespace kestrove {

namespace {

// What one chosen item comes to once its file was looked at.
struct Opening {
    enum class Action : uint8_t { enterFolder, savedSearch, workspace, disconnected };
    Action action = Action::workspace;
    QUrl url;
    QString name;
};

QUrl enclosingFolder(const QUrl& url) {
    if (const auto location = RemoteLocation::fromUrl(url)) return location->parent().url(true);
    return FileUrl::parent(url);
}

bool sameFolder(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
}

bool isSavedSearch(const FileItem& item) {
    return item.pathExtension() == u"savedsearch";
}

// Where the file system with this UUID is mounted now, or none. The UUID is
// only ever a name under /dev/disk/by-uuid.
std::optional<QByteArray> mountPointOfVolume(const QString& uuid) {
    if (uuid.isEmpty()) return std::nullopt;
    for (QChar c : uuid)
        if (!(c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u'-')) return std::nullopt;
    const QByteArray device = FileCalls::realPath("/dev/disk/by-uuid/" + uuid.toLatin1());
    if (device.isEmpty()) return std::nullopt;
    std::optional<QByteArray> found;
    for (const MountEntry& entry : MountTable::read())
        if (entry.source == device && entry.root == "/") found = entry.mountPoint;
    return found;
}

// Off the main thread: follows links and finds a catalogued disk's items.
QList<Opening> resolve(const QList<FileItem>& others, const std::optional<CatalogDrive>& catalog) {
    QList<Opening> result;
    std::optional<QByteArray> mounted;
    if (catalog) mounted = mountPointOfVolume(catalog->volumeUUID);
    for (const FileItem& item : others) {
        Opening opening;
        opening.url = item.url();
        opening.name = item.name;
        if (catalog) {
            // A catalogue item opens only from its disk, wherever that is mounted now.
            if (!mounted) {
                opening.action = Opening::Action::disconnected;
                result.append(opening);
                return result;
            }
            const QByteArray path = FileUrl::path(opening.url);
            const QByteArray base = catalog->mountPath;
            if (path.startsWith(base + '/'))
                opening.url = FileUrl::fromPath(*mounted + path.mid(base.size()), item.isDirectoryLike());
        }
        if (item.kind == FileItem::Kind::symlink) {
            const QByteArray target = FileCalls::realPath(FileUrl::path(opening.url));
            const QUrl targetURL = FileUrl::fromPath(target, true);
            if (!target.isEmpty() && FolderViewController::isFolder(targetURL)) {
                opening.action = Opening::Action::enterFolder;
                opening.url = targetURL;
                result.append(opening);
                continue;
            }
        }
        if (isSavedSearch(item))
            opening.action = Opening::Action::savedSearch;
        else if (catalog && item.isContainer())
            opening.action = Opening::Action::enterFolder;
        else
            opening.action = Opening::Action::workspace;
        result.append(opening);
    }
    return result;
}

} // namespace

bool FolderViewController::isFolder(const QUrl& url) {
    const auto item = FileItem::make(url);
    if (!item) return false;
    if (item->kind == FileItem::Kind::folder) return true;
    if (item->kind != FileItem::Kind::symlink) return false;
    // A link to a folder is shown as that folder.
    const auto target = FileItem::make(FileUrl::fromPath(FileUrl::path(url) + "/.", true));
    return target && target->kind == FileItem::Kind::folder;
}

void FolderViewController::openAfresh(const QPointer<FolderViewController>& pane, const QUrl& url) {
    if (!pane) return;
    WorkPools::run(
        WorkPools::forUrl(url), pane, [url] { return FileItem::make(url); },
        [pane = pane.data()](const std::optional<FileItem>& item) {
            if (!item) {
                QApplication::beep();
                return;
            }
            pane->open({*item}, false);
        });
}

PaneNavigation::Services PaneNavigation::Services::of(PaneServices& services) {
    return {services.servers,       services.tabs,       services.alerts,
            services.savedSearches, services.diskImages, services.desktop};
}

PaneNavigation::PaneNavigation(FolderViewController& pane, const QUrl& folder, const Services& services,
                               const FolderSession::Services& sessionServices)
    : m_pane(pane), m_services(services),
      m_session(std::make_unique<FolderSession>(folder, sessionServices)) {}

PaneNavigation::~PaneNavigation() = default;

void PaneNavigation::announceFolder() {
    if (m_session->url() == m_announcedURL) return;
    m_announcedURL = m_session->url();
    Q_EMIT m_pane.folderChanged(m_announcedURL);
}

void PaneNavigation::goTo(const QUrl& folder) {
    // Going anywhere, even to the folder a page covers, shows the folder;
    // a search or filter of the folder left stays behind with it.
    m_pane.hideOverlay();
    m_pane.leaveSearchField();
    m_session->goTo(folder);
    announceFolder();
}

std::optional<QUrl> PaneNavigation::arrive(const QUrl& folder) {
    return std::exchange(m_lastURL, folder);
}

bool PaneNavigation::isListed() const {
    return m_hasListed && !m_session->isLoading();
}

QString PaneNavigation::errorText() const {
    if (m_session->error()) return m_session->error()->description();
    if (m_session->remoteError()) return *m_session->remoteError();
    return {};
}

void PaneNavigation::open(const QList<FileItem>& items, bool newTab) {
    if (items.isEmpty()) return;
    QList<FileItem> folders, others;
    for (const FileItem& item : items) {
        // A bundle opens as the folder it is, as on every Linux desktop.
        if (item.isDirectoryLike() && !isSavedSearch(item))
            folders.append(item);
        else
            others.append(item);
    }
    const Services& services = m_services;
    if (m_session->isRemote()) {
        if (services.servers) {
            services.servers->open(&m_pane, items, newTab);
            return;
        }
        if (folders.size() == 1 && others.isEmpty() && !newTab) goTo(folders.first().url());
        return;
    }
    if (folders.size() == 1 && others.isEmpty() && !newTab && m_pane.itemsAreLive()) {
        goTo(folders.first().url());
        return;
    }
    if (m_pane.itemsAreLive()) {
        for (const FileItem& folder : folders)
            if (services.tabs) services.tabs->openInTab(folder.url(), &m_pane);
    } else {
        // A catalogued folder is entered from its disk when that is connected.
        others = folders + others;
    }
    if (others.isEmpty()) return;
    openOthers(others);
}

void PaneNavigation::openOthers(const QList<FileItem>& others) {
    const quint64 request = ++m_openRequest;
    const std::optional<CatalogDrive> catalog = m_session->catalog();
    QThreadPool* const pool = WorkPools::forUrl(others.isEmpty() ? QUrl() : others.first().url());
    WorkPools::run(
        pool, &m_pane, [others, catalog] { return resolve(others, catalog); },
        [this, request, catalog](const QList<Opening>& openings) {
            if (m_openRequest != request) return;
            const Services& services = m_services;
            for (const Opening& opening : openings) {
                switch (opening.action) {
                case Opening::Action::disconnected: {
                    const QString title =
                        L("“%1” is on “%2”, which isn't connected.", FileName::displayText(opening.name),
                          catalog ? catalog->name : L("a disk"));
                    const QString text = L("Connect the disk to open it. Kestrove remembers what's on it so "
                                           "you can find things while it's away.");
                    if (services.alerts)
                        services.alerts->alert(title, text);
                    else
                        OperationCenter::shared().alert(title, text);
                    return;
                }
                case Opening::Action::enterFolder:
                    goTo(opening.url);
                    break;
                case Opening::Action::savedSearch:
                    if (services.savedSearches)
                        services.savedSearches->openSavedSearch(&m_pane, opening.url);
                    else
                        QApplication::beep();
                    break;
                case Opening::Action::workspace:
                    NotificationCenter::shared().post(QStringLiteral("KestrovePaneDidOpenFile"), &m_pane,
                                                      {{QStringLiteral("url"), opening.url}});
                    // A disk image is attached and mounted here, not handed away.
                    if (services.diskImages && services.diskImages->isImage(opening.url)) {
                        services.diskImages->open(opening.url, &m_pane);
                        break;
                    }
                    if (services.desktop)
                        services.desktop->open(opening.url);
                    else
                        openOnDesktop(opening.url);
                    break;
                }
            }
        });
}

void PaneNavigation::openSelection() {
    open(m_pane.selectedItems(), false);
}

void PaneNavigation::openInNewTab() {
    TabOpener* tabs = m_services.tabs;
    if (!tabs) return;
    for (const FileItem& item : m_pane.selectedItems())
        if (item.isDirectoryLike()) tabs->openInTab(item.url(), &m_pane);
}

std::optional<QUrl> PaneNavigation::goBack() {
    // A page laid over the pane goes first.
    if (PagePresenter* pages = m_pane.pages(); pages && pages->goBack()) return std::nullopt;
    const QUrl left = m_session->url();
    if (!m_session->back().isEmpty()) m_pane.leaveSearchField();
    m_session->goBack();
    announceFolder();
    const QUrl shown = m_session->url();
    if (sameFolder(shown, left)) return std::nullopt;
    for (QUrl inside = left;;) {
        const QUrl above = enclosingFolder(inside);
        if (sameFolder(above, inside)) return std::nullopt; // the root: not below the folder shown
        if (sameFolder(above, shown)) return inside;
        inside = above;
    }
}

void PaneNavigation::goForward() {
    // A page stays until the navigation takes the pane to another folder.
    if (!m_session->forward().isEmpty()) m_pane.leaveSearchField();
    m_session->goForward();
    announceFolder();
}

std::optional<QUrl> PaneNavigation::goUp() {
    if (!m_session->canGoUp()) return std::nullopt;
    const QUrl current = m_session->url();
    goTo(enclosingFolder(current));
    return current;
}

void PaneNavigation::jump(int steps) {
    if (steps == 0) return;
    m_pane.hideOverlay();
    m_pane.leaveSearchField();
    m_session->jump(steps);
    announceFolder();
}

// --- The pane's navigation, answered by its part ---

void FolderViewController::goTo(const QUrl& folder) {
    m_navigation->goTo(folder);
}

bool FolderViewController::isListed() const {
    return m_navigation->isListed();
}

QString FolderViewController::errorText() const {
    return m_navigation->errorText();
}

void FolderViewController::announceFolder() {
    m_navigation->announceFolder();
}

void FolderViewController::open(const QList<FileItem>& items, bool newTab) {
    m_navigation->open(items, newTab);
}

void FolderViewController::openSelection() {
    m_navigation->openSelection();
}

void FolderViewController::openInNewTab() {
    m_navigation->openInNewTab();
}

void FolderViewController::goBack() {
    // Back up to a folder that holds the one left: the folder that was entered is selected again.
    if (const std::optional<QUrl> entered = m_navigation->goBack())
        m_selection->selectWhenWholeListed({*entered});
}

void FolderViewController::goForward() {
    m_navigation->goForward();
}

void FolderViewController::goUp() {
    if (const std::optional<QUrl> left = m_navigation->goUp()) m_selection->selectWhenWholeListed({*left});
}

void FolderViewController::filterChanged(const QString& text) {
    // Typing closes a page laid over the pane; clearing the field leaves it.
    if (!text.isEmpty()) hideOverlay();
    // The field filters this folder now: results it searched for before go,
    // and the text filters the folder itself.
    if (m_fieldSearch && m_session->search() == m_fieldSearch && !m_session->catalog()) {
        m_fieldSearch.reset();
        m_session->endSearchFiltering(text);
    } else {
        m_session->setFilter(text);
    }
    updateSpectrum();
}

void FolderViewController::leaveSearchField() {
    m_fieldSearch.reset();
    if (!m_header) return;
    const SearchScope scope = chosenScope() ? searchScopeFromTag(*chosenScope()) : SearchScope::filter;
    if (m_header->filter()->text().isEmpty() && m_header->scope() == scope) return;
    m_header->leaveSearch(scope);
}

bool FolderViewController::endFieldSearch() {
    const std::optional<FolderSession::Search>& shown = m_session->search();
    if (!shown || m_session->catalog() || !m_header) return false;
    // Only a search the field holds: a saved search or a tag is left to its own page.
    if (shown != m_fieldSearch && m_header->filter()->text().trimmed() != shown->text.trimmed()) return false;
    m_fieldSearch.reset();
    m_header->leaveSearch(m_header->scope());
    m_session->endSearch();
    return true;
}

void FolderViewController::search(const QString& text, SearchDriver::Scope scope) {
    // Only spaces and tabs around the text count as nothing.
    qsizetype first = 0, last = text.size();
    while (first < last && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t'))
        --last;
    if (first == last) {
        m_session->endSearch();
        return;
    }
    if (scope == SearchDriver::Scope::ask) {
        // A question in plain words becomes search words (the model's, or
        // the question's own words without the small ones); the status
        // line says which were used.
        const QString question = text.mid(first, last - first);
        // Until the words are found the status line says what is asked.
        const QString asking = L("Understanding \u201C%1\u201D\u2026", text);
        if (m_header) {
            m_header->dismissMessage();
            m_header->setStatus(asking);
        }
        QPointer<FolderViewController> weak(this);
        WorkPools::run(
            WorkPools::cpu(), this, [question] { return OnDeviceModel::searchWords(question); },
            [weak, question, asking](const QString& words) {
                if (!weak) return;
                // A newer question, or none, is in the field by now: the
                // status line is the pane's again unless that one says so.
                if (weak->m_header && weak->m_header->filter()->text().trimmed() != question) {
                    if (weak->m_header->subtitleLabel()->text() == asking) weak->updateStatus(false);
                    return;
                }
                // Nothing but small words: the pane stays as it is and says so.
                if (words.trimmed().isEmpty()) {
                    weak->updateStatus(false);
                    if (weak->m_header) weak->m_header->showMessage(L("No search words in “%1”.", question));
                    return;
                }
                weak->m_session->startSearch(words, SearchDriver::Scope::ask);
                weak->m_fieldSearch = weak->m_session->search();
            });
        return;
    }
    m_session->startSearch(text, scope);
    m_fieldSearch = m_session->search();
}

void FolderViewController::searchSubfolders() {
    if (!m_header || m_session->isRemote()) return;
    const QString text = m_header->filter()->text();
    if (text.trimmed().isEmpty()) return;
    m_header->setScope(SearchScope::folder);
    m_header->searchNow();
}

std::optional<int> FolderViewController::chosenScope() const {
    const QVariant chosen = window() ? window()->property(chosenScopeProperty) : QVariant();
    if (!chosen.isValid()) return std::nullopt;
    return chosen.toInt();
}

void FolderViewController::reloadFolder() {
    // Refresh measures the folders shown again too, whatever changed in them.
    if (m_session->url().isLocalFile()) FolderSizes::shared().invalidateTrees({m_session->url()});
    m_session->reload(FolderSession::ChangeReason::refreshed);
}

} // namespace kestrove
