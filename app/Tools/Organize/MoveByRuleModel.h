#pragma once

#include "FileOps/Rules/MoveCommands.h"
#include "FileOps/Rules/MovePlan.h"
#include "FileOps/Trash/TrashCan.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrove {

class TrashCan;

// The Move by Rule page's state: the folder, the rule lines, whether
// subfolders count, the latest preview plan (made on a worker after every
// edit; only the newest request's plan is kept), the saved commands and the
// rule builder's choices. Moves run on a worker and end as one undoable
// record. Main thread only.
//
// Fields are read directly; `folder`, `text` and `deep` are written through
// their setters (each starts a preview), the others through `set`.
class MoveByRuleModel : public QObject {
    Q_OBJECT
public:
    // The rule builder's age choices: (phrase put into the line, label).
    static const QList<std::pair<QString, QString>>& ages();
    // The rule builder's which-files choices: (value put into the line, label).
    static const QList<std::pair<QString, QString>>& whichChoices();

    // What the model's workers use.
    struct Options {
        // Where a move sends what it replaces.
        TrashCan trash = TrashCan::system();
        // Runs on the worker before each preview is planned (tests hold one back).
        std::function<void(const MoveCommand& command)> beforePlan;
    };

    explicit MoveByRuleModel(const QUrl& folder, QObject* parent = nullptr);
    MoveByRuleModel(const QUrl& folder, Options options, QObject* parent = nullptr);
    ~MoveByRuleModel() override;

    const QUrl& folder() const { return m_folder; }
    const QString& text() const { return m_text; }
    bool deep() const { return m_deep; }
    void setFolder(const QUrl& folder);
    // A change of the rules also clears the status sentence.
    void setText(const QString& text);
    void setDeep(bool deep);

    std::optional<MovePlan> plan;
    // The destination folders of `plan` that don't exist yet (standardized
    // paths), found on the preview's worker.
    QSet<QByteArray> missingFolders;
    bool working = false;
    QString status;
    QList<MoveCommand> saved;
    std::optional<MoveCommand> loaded;
    bool naming = false;
    QString saveName;
    QString buildWhich = QStringLiteral("pdfs");
    QString buildAge;
    QString buildDest;
    int64_t generation = 0;

    template <typename T, typename V> void set(T& field, V&& value) {
        if (field == value) return;
        field = std::forward<V>(value);
        Q_EMIT changed();
    }

    // The command the fields describe.
    MoveCommand command() const;
    // A location as the page shows it: relative to the folder when inside
    // it, else with the home folder as "~".
    QString show(const QUrl& url) const;
    // Whether a plan exists and some line of it didn't read.
    bool hasUnclearLine() const;

    void addBuiltRule();
    void refresh();
    void apply();
    void save();
    void deleteCommand(const MoveCommand& command);
    void load(const MoveCommand& command);
    // Lets the user pick another folder.
    void chooseFolder();

    // "Moved 2 files into 1 folder. Undo (Ctrl+Z) puts them back." or
    // "Nothing was moved.".
    static QString movedText(int64_t moved, int64_t folders);

    // Called on the main thread after each move has ended.
    std::function<void()> onApplied;

Q_SIGNALS:
    void changed();

private:
    QUrl m_folder;
    // Shared with the workers, which may outlive the model.
    std::shared_ptr<const Options> m_options;
    QString m_text;
    bool m_deep = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    int m_undoIndex = 0;
    int m_undoCount = 0;
};

// Opening the Move by Rule page.
namespace MoveByRule {
inline const QString identifier = QStringLiteral("move-by-rule");
// The model of the page shown last.
std::shared_ptr<MoveByRuleModel>& current();
// Opens the page for the folder of the command, else the host pane's local
// folder, loaded with the command when there is one; replaces a Move by
// Rule page still shown.
std::shared_ptr<MoveByRuleModel> show(const std::optional<MoveCommand>& command = std::nullopt);
} // namespace MoveByRule

} // namespace kestrove
