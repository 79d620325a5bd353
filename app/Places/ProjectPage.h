#pragma once

#include "FileCore/GitInfo.h"
#include "FileCore/GitStatus.h"
#include "FileCore/ProjectInfo.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

namespace kestrove {

class FolderViewController;

// The code editors Kestrove offers for a project, by desktop entry.
namespace ProjectEditors {
struct Editor {
    QString name;    // "Visual Studio Code"
    QString entryId; // "code.desktop"
    bool operator==(const Editor&) const = default;
};
// The known editors in their order.
const QList<Editor>& table();
// The installed ones (reads the desktop entries: call on a worker).
QList<Editor> installed();
// Opens the folder with the editor, off the main thread.
void open(const Editor& editor, const QUrl& folder);
} // namespace ProjectEditors

// The project page's model: the Git facts of the project (branch, distance
// from its upstream, changes, recent commits) and its README, gathered on a
// worker through libgit2 and plain reads; nothing of the project is run.
class ProjectModel : public QObject {
    Q_OBJECT
public:
    struct Change {
        QString path;
        GitStatus::State state;
        bool operator==(const Change&) const = default;
    };

    ProjectModel(ProjectInfo project, FolderViewController* pane, QObject* parent = nullptr);

    const ProjectInfo& project() const { return m_project; }
    FolderViewController* pane() const { return m_pane; }
    const QString& branch() const { return m_branch; }
    const std::optional<GitInfo::AheadBehind>& aheadBehind() const { return m_aheadBehind; }
    const QList<Change>& changes() const { return m_changes; }
    const QList<GitInfo::Commit>& commits() const { return m_commits; }
    const std::optional<QString>& readme() const { return m_readme; }
    bool loading() const { return m_loading; }
    const QList<ProjectEditors::Editor>& editors() const { return m_editors; }

    // Gathers everything on a worker; `loaded` follows on the main thread.
    void load();
    QString upstreamText() const;
    static QString upstreamText(bool isGit, const std::optional<GitInfo::AheadBehind>& distance);
    // The status's entries without the ignored ones, in the file manager's name order.
    static QList<Change> changesOf(const GitStatus& status);
    // Shows a changed file in the pane (beeps when it is gone).
    void reveal(const QString& relativePath);
    void openIn(const ProjectEditors::Editor& editor);
    // The project's main file (package.json, Cargo.toml …) or its folder, with its usual application.
    void openWithDefaultApp();
    // Closes the page and types the script's command into the pane's
    // terminal drawer under the project folder, where the user sees it run.
    void run(const ProjectInfo::Script& script);
    // A commit's date as the page words it: "yesterday", "2 hours ago", "in 3 days".
    static QString relativeDate(Date date, Date now);

    static constexpr int readmeLimit = 20000;
    static constexpr int commitLimit = 12;

Q_SIGNALS:
    void loaded();

private:
    ProjectInfo m_project;
    QPointer<FolderViewController> m_pane;
    QString m_branch;
    std::optional<GitInfo::AheadBehind> m_aheadBehind;
    QList<Change> m_changes;
    QList<GitInfo::Commit> m_commits;
    std::optional<QString> m_readme;
    bool m_loading = true;
    QList<ProjectEditors::Editor> m_editors;
};

namespace ProjectPage {
inline const QString toolIdentifier = QStringLiteral("project");
// A page for the project over the pane, loading at once.
ProjectModel* show(const ProjectInfo& project, FolderViewController* pane);
// The model of the page opened last, while its page lives.
ProjectModel* current();
} // namespace ProjectPage

// The page: header with the editor button, then the Git, Run, Changed
// files and Recent commits cards and the README.
class ProjectView : public QWidget {
    Q_OBJECT
public:
    // The view owns the model from now on.
    explicit ProjectView(ProjectModel* model, QWidget* parent = nullptr);
    ProjectModel* model() const { return m_model; }

private:
    void rebuild();
    QWidget* card(const QString& title, const QString& symbol, QWidget* content);

    ProjectModel* m_model;
    QWidget* m_body = nullptr;
};

} // namespace kestrove
