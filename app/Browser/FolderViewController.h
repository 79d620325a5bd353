#pragma once

#include "App/CommandRouter.h"
#include "FileCore/FolderContents.h"
#include "Support/Preferences.h"

#include <QAbstractTableModel>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QTreeView;

namespace kestrove {

// The rows of a pane's list: the visible items of its folder contents.
class PaneItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, modified, size, kind, numberOfColumns };

    explicit PaneItemModel(QObject* parent = nullptr);
    void setContents(const FolderContents& contents);
    const VisibleItems& items() const { return m_items; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    VisibleItems m_items;
};

// One pane showing one folder: its title, the list of its items and a status
// line; a folder that cannot be listed shows why instead. Listing runs on a
// worker; only the newest listing's result is shown.
class FolderViewController : public QWidget, public CommandResponder {
    Q_OBJECT
public:
    explicit FolderViewController(const QUrl& folder, QWidget* parent = nullptr);
    ~FolderViewController() override;

    QUrl folder() const { return m_folder; }
    void goTo(const QUrl& folder);
    bool isListed() const { return m_listed; }
    QString errorText() const { return m_errorText; }

    ViewMode viewMode() const { return m_viewMode; }
    // Sets the pane's view mode; `remember` stores it for the folder and as the default.
    void setViewMode(ViewMode mode, bool remember);

    const VisibleItems& visibleItems() const;
    QList<QUrl> selectedURLs() const;
    void select(const QList<QUrl>& urls, bool scroll);
    // Selects the item once the folder is listed, trying again up to `tries` times.
    void selectWhenListed(const QUrl& url, int tries);
    void focusFileView();

    // A directory that is not a package.
    static bool isFolder(const QUrl& url);

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // Set by the window.
    std::function<void(const QString& title, const QUrl& url)> onTitleChange;
    std::function<void(const QUrl& previous, const QUrl& current)> onNavigated;
    QString paneIdentifier() const; // a UUID string fixed at construction

Q_SIGNALS:
    void folderChanged(const QUrl& folder);
    void listed();

private:
    void startListing();
    void showContents(std::shared_ptr<FolderContents> contents);
    void showError(const QString& text);
    void updateStatus();
    void applyPreferences();

    QUrl m_folder;
    ViewMode m_viewMode = ViewMode::list;
    bool m_listed = false;
    bool m_listedHidden = false; // the hidden-files setting of the current listing
    QString m_errorText;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_error = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTreeView* m_list = nullptr;
    PaneItemModel* m_model = nullptr;
    quint64 m_preferencesObserver = 0;
    QString m_paneIdentifier;
};

} // namespace kestrove
