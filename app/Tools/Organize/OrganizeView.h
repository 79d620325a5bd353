#pragma once

#include "FileOps/Organize/OrganizePlan.h"
#include "Tools/Organize/OrganizePlanList.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kestrove {

class ElidedLabel;
class ModalButton;
class ModalPanel;

// The organise page: for the one folder the organise centre holds, what it
// plans, the controls that change the plan, and Organize, Undo, Look Again
// and Choose Folder. The page moves nothing and plans nothing: it shows the
// centre's state as it is handed over and passes every choice back through
// its actions. Main thread only.
class OrganizeView : public QWidget {
    Q_OBJECT
public:
    // What the page shows of the organise centre.
    struct State {
        struct Outcome {
            QString text;
            bool isError = false;
            bool operator==(const Outcome&) const = default;
        };
        std::optional<QString> refusal;
        bool unreadable = false;
        bool loading = false;
        bool organizing = false;
        OrganizeStyle style = OrganizeStyle::byKind;
        bool includeSubfolders = false;
        bool hasScan = false;
        int scanFolderCount = 0; // folders counted by the scan
        bool truncated = false;  // the scan stopped at its item limit
        std::optional<OrganizePlan> plan;
        std::optional<Outcome> outcome;
        bool canUndoLast = false;
        QString folderName;
        QString displayPath;
    };
    // What the page asks of the centre.
    struct Actions {
        std::function<void()> rescan;
        std::function<void()> chooseFolder;
        std::function<void()> organize;
        std::function<void()> undoLast;
        std::function<void(OrganizeStyle)> setStyle;
        std::function<void(bool)> setIncludeSubfolders;
        std::function<void(const OrganizeTicks::Change&)> tick; // then replan
        std::function<void(const QString& id, const QString& name)> rename;
        std::function<void(const QUrl& file)> reveal;
    };
    struct Headline {
        QString eyebrow;
        QString title;
        QString detail;
        bool operator==(const Headline&) const = default;
    };

    // The full-page message of a refused or unreadable folder.
    struct Message {
        QString symbol;
        QString title;
        QString detail;
        bool operator==(const Message&) const = default;
    };

    // The name under which the screenshot automation asks for the first two
    // folders to be opened.
    static inline const QString expandFirstNotification = QStringLiteral("KestroveOrganizeExpandFirst");

    explicit OrganizeView(Actions actions, QWidget* parent = nullptr);
    ~OrganizeView() override;

    void setActions(Actions actions) { m_actions = std::move(actions); }
    // Takes the centre's state; the page redraws once the current event is done.
    void setState(State state);
    const State& state() const { return m_state; }
    // Redraws now (a pending redraw is dropped).
    void refresh();

    // The page's own state: open folders, folders showing every file, the sheet.
    const QSet<QString>& expanded() const { return m_list.expanded; }
    const QSet<QString>& showingAll() const { return m_list.showingAll; }
    bool confirming() const { return m_confirming; }
    ModalPanel* sheet() const;
    // Opens the first two planned folders and closes every other.
    void expandFirst();

    QPushButton* lookAgainButton() const { return m_lookAgain; }
    QPushButton* chooseFolderButton() const { return m_choose; }
    ModalButton* organizeButton() const { return m_organize; }
    QPushButton* undoButton() const { return m_undo; }
    QProgressBar* loadingIndicator() const { return m_loadingBar; }
    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* statusSymbol() const { return m_statusSymbol; }
    QWidget* movingIndicator() const { return m_moving; }
    // The body's current page: the full-page message or the scrolling plan.
    QWidget* body() const;

    // The rules of what the page shows, apart for testing.
    static Headline headline(const State& state);
    // "Organize 2 Files…" with a plan that ticks files, else "Organize".
    static QString organizeTitle(const std::optional<OrganizePlan>& plan);
    static bool organizeEnabled(const State& state);
    // The explanation under "Also sort files inside folders".
    static QString subfolderExplanation(const State& state);
    // The status symbol's name for the outcome (none: the undo hint's).
    static QString statusSymbolName(const std::optional<State::Outcome>& outcome);
    // The full-page message that replaces the body, when one does.
    static std::optional<Message> placeholder(const State& state);

private:
    void scheduleRefresh();
    void updateHeader();
    void updateFooter();
    QWidget* buildPlaceholder(const Message& message);
    QWidget* buildPlan();
    QWidget* buildControls();
    QWidget* planSection();
    QWidget* tiles();
    void toggleExpanded(const QString& id);
    void confirm();

    Actions m_actions;
    State m_state;
    OrganizePlanList::State m_list;
    bool m_confirming = false;
    bool m_refreshPending = false;
    bool m_heldForEditing = false; // the lists wait for a folder name being typed
    QPointer<ModalPanel> m_sheet;
    quint64 m_observer = 0;

    ElidedLabel* m_title = nullptr; // a long folder name ends in an ellipsis
    ElidedLabel* m_path = nullptr;
    QProgressBar* m_loadingBar = nullptr;
    QPushButton* m_lookAgain = nullptr;
    QPushButton* m_choose = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_message = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_statusSymbol = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_undo = nullptr;
    QWidget* m_moving = nullptr;
    ModalButton* m_organize = nullptr;
};

} // namespace kestrove
