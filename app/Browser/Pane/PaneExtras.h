#pragma once

#include "FileCore/ProjectInfo.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class FolderNotesStrip;
class FolderViewController;
class HeaderView;
class HoverButton;

// A pane's small extras: the notes, project and save-search buttons of its
// header, its folder notes strip, and what it does when pins change. Held by
// its pane; holds the pane weakly. Main thread only.
class PaneExtras : public QObject {
    Q_OBJECT
public:
    static inline const QString pinsChanged = QStringLiteral("KestroveFolderPinsChanged");

    explicit PaneExtras(FolderViewController* pane);
    ~PaneExtras() override;

    FolderNotesStrip* notes() const { return m_notes; }
    // Adds the buttons (hidden) to the header's extras row.
    void install(HeaderView* header);
    // After every navigation, and when a search starts or ends.
    void folderChanged();
    // After other changes of the session: follows its project facts, which
    // come with the folder's listing.
    void projectChanged();
    const std::optional<ProjectInfo>& project() const { return m_project; }

    // The tooltip of the project button: "Node project “site”: branch, changes, scripts and README".
    static QString projectHelp(const ProjectInfo& project);

    // Menu validation of the pin, notes, project and save-search commands:
    // whether enabled, and the title or check state to show.
    struct Validation {
        bool enabled = true;
        std::optional<QString> title;
        std::optional<bool> checked;
    };
    static bool handles(const QString& command);
    Validation validate(const QString& command) const;

    // Pins the pane's selection, or unpins it when all of it is pinned; beeps
    // without a selection, in a server pane or while a search shows.
    void pinToTop();
    bool selectionIsPinned() const;
    // The folders (standardised, each once) whose pins changed: posted to every pane.
    static QList<QUrl> foldersOf(const QList<QUrl>& items);

    HoverButton* notesButton() const { return m_notesButton; }
    HoverButton* projectButton() const { return m_projectButton; }
    HoverButton* saveSearchButton() const { return m_saveSearchButton; }

private:
    bool isLocalFolder() const;
    void showProject();
    bool showsSearch() const;
    bool showsNonEmptySearch() const;
    void updateNotesButton();
    void receivePins(const QList<QUrl>& folders);

    QPointer<FolderViewController> m_pane;
    FolderNotesStrip* m_notes = nullptr;
    HoverButton* m_notesButton = nullptr;
    HoverButton* m_projectButton = nullptr;
    HoverButton* m_saveSearchButton = nullptr;
    std::optional<ProjectInfo> m_project;
    quint64 m_observer = 0;
};

} // namespace kestrove
