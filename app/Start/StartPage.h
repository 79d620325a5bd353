#pragma once

#include "Start/StartModel.h"
#include "Start/StartTools.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace kestrove {

class AdaptiveGridLayout;
class FileCard;
class FolderViewController;
class PageColumn;
class ToolCard;

// What the start page's clicks do. The pane fills them in; the page never
// does the work itself. All are called on the main thread.
struct StartActions {
    std::function<void(const QUrl& folder)> openFolder;
    std::function<void(const QUrl& file)> openFile;
    std::function<void(const QUrl& file)> reveal;
    std::function<void()> organizeDownloads;
    std::function<void()> sizeMap;
    std::function<void()> sortDownloads;
    std::function<void()> addServer;
    std::function<void()> jump;
    std::function<void(int index)> openWorkspace;
    std::function<void()> saveWorkspace;
    // Unset: the Recent Places page, as its menu command opens it.
    std::function<void()> recentPlaces;
};

// The catalogue of tools at the foot of the start page: a block of cards per
// group. It refreshes which tools can run now, and the name of the folder
// the page stands for, when it is shown and whenever a window becomes active.
class StartToolsSection : public QWidget {
    Q_OBJECT
public:
    explicit StartToolsSection(QWidget* parent = nullptr);
    void refresh();
    ToolCard* card(const QString& title) const { return m_cards.value(title); }
    bool isAvailable(const QString& title) const { return m_available.value(title, true); }
    QString folderName() const { return m_folderName; }

Q_SIGNALS:
    // A refresh has settled, the project look included.
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateCards();

    QHash<QString, ToolCard*> m_cards;
    QHash<QString, bool> m_available;
    QString m_folderName;
    quint64 m_projectLook = 0;
};

// The start page: a greeting, the disks, four one-click actions, the
// workspaces, the recent folders, the recent files and the catalogue of
// tools, drawn from a `StartModel` and acting only through `StartActions`.
class StartView : public QWidget {
    Q_OBJECT
public:
    StartView(std::shared_ptr<StartModel> model, StartActions actions, QWidget* parent = nullptr);

    StartModel* model() const { return m_model.get(); }
    const StartActions& actions() const { return m_actions; }
    StartToolsSection* tools() const { return m_tools; }
    // The section block of a title ("Disks" …), or none when absent.
    QWidget* section(const QString& title) const;
    // The cards of a section's grid, in order.
    QList<QWidget*> cards(const QString& title) const;
    QLabel* greetingLabel() const { return m_greeting; }
    // The time the greeting and date are taken from (tests); none: now.
    void setClock(std::function<QDateTime()> clock);

    // Redraws from the model.
    void rebuild();

private:
    QWidget* makeSection(const QString& title, AdaptiveGridLayout* grid);
    void buildHeader(QVBoxLayout* column);
    void fillDisks();
    void fillActions();
    void fillWorkspaces();
    void fillFolders();
    void fillFiles();
    void updateThumbnails();
    void updateHeader();
    void call(const std::function<void()>& action);

    std::shared_ptr<StartModel> m_model;
    StartActions m_actions;
    std::function<QDateTime()> m_clock;
    PageColumn* m_page = nullptr;
    QLabel* m_greeting = nullptr;
    QLabel* m_date = nullptr;
    QHash<QString, QWidget*> m_sections;
    QHash<QString, AdaptiveGridLayout*> m_grids;
    QList<QPointer<FileCard>> m_fileCards;
    StartToolsSection* m_tools = nullptr;
};

// Shows the start page over a pane: when the pane shows it already, only
// loads its model again; else lays a new page with a new model over the pane.
namespace StartPage {
void show(FolderViewController* pane);
// The callbacks as a pane binds them (each holds the pane weakly).
StartActions actionsFor(FolderViewController* pane);
// Opens the Recent Places page (the menu command).
void showRecentPlaces();
} // namespace StartPage

} // namespace kestrove
