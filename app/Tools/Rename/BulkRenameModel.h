#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Rename/RenamePlan.h"
#include "FileOps/Rename/RenameSteps.h"
#include "platform/Date.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// The state and logic of the Rename page: the files, every control value of
// the page, the rename steps the chosen mode makes of them, the plan built
// from those steps, the suggested names of the AI mode, and the apply that
// renames every file as one undoable operation. Nothing changes on disk
// before `apply()`. Main thread only.
//
// Fields are read directly; they are written through `set` (or the named
// setters), which publishes the change with `changed()`.
class BulkRenameModel : public QObject {
    Q_OBJECT
public:
    enum class Mode : uint8_t { pattern, replace, number, changeCase, date, ai };
    // The modes in the order of the page's picker.
    static const QList<Mode>& allModes();
    static QString toString(Mode mode);
    static std::optional<Mode> modeFromString(const QString& raw);

    // What the model reads of the files: a file's date and a suggested name.
    // Both are asked on workers, several at once.
    class Readers {
    public:
        virtual ~Readers() = default;
        // The file's date from the source (none when the file has none).
        virtual std::optional<Date> date(const QUrl& url, RenameStep::DateSource source) const;
        // A name for the file made on the device (none when no model answers).
        virtual std::optional<QString> suggestion(const QUrl& url, Date created) const;
    };

    explicit BulkRenameModel(const QList<QUrl>& urls, QObject* parent = nullptr);
    BulkRenameModel(const QList<QUrl>& urls, std::shared_ptr<const Readers> readers, QObject* parent = nullptr);
    ~BulkRenameModel() override;

    const QList<QUrl> urls;

    Mode mode = Mode::pattern;
    QString pattern = QStringLiteral("{name}");
    QString find;
    QString replacement;
    bool regex = false;
    bool matchCase = false;
    int64_t start = 1;
    int64_t step = 1;
    int64_t digits = -1; // -1: as many as the numbers need
    RenameStep::NumberPlace place = RenameStep::NumberPlace::after;
    QString separator = QStringLiteral(" ");
    RenameStep::CaseStyle caseStyle = RenameStep::CaseStyle::title;
    RenameStep::DateSource dateSource = RenameStep::DateSource::best;
    QString dateFormat = QStringLiteral("yyyy-MM-dd");
    bool dateAtEnd = false;
    QHash<QUrl, QString> suggested; // whole new names of the AI mode
    bool suggesting = false;
    int64_t suggestedCount = 0;
    std::optional<QString> failure; // the reason the last apply failed
    bool renaming = false;          // an apply is on its way on a worker
    bool readingDates = false;      // file dates the plan needs are being read

    // Writes one field and publishes the change (nothing when it is equal).
    template <typename T, typename V> void set(T& field, V&& value) {
        if (field == value) return;
        field = std::forward<V>(value);
        Q_EMIT changed();
    }
    // Entering the AI mode from another starts the suggestion pass.
    void setMode(Mode newMode);
    // Dates the last plan asked for are not read yet.
    bool datesPending() const { return readingDates || !m_datesWanted.isEmpty(); }
    // The newest plan worked out on the items' volume pool for the page
    // (none before the first comes). A change of the fields asks for a new
    // one; `planned()` says when it is in.
    const std::optional<RenamePlan>& shownPlan() const { return m_shown; }
    // A plan for the current fields is still being worked out.
    bool planPending() const;

    RenameStep::Numbering numbering() const;
    QList<RenameStep> steps() const;
    // Built afresh at each call from the current fields, on the calling
    // thread (it lists the items' folders: not for the main thread).
    RenamePlan plan() const;
    std::optional<QString> regexProblem() const;

    // Suggests a name for each file, one after another on a worker, unless a
    // pass runs or has stored names already.
    void startSuggestions();
    // Stops the pass before its next file (the file being read still gets
    // its name).
    void stopSuggestions();
    bool hasSuggestionTask() const { return m_task != nullptr; }
    // The AI mode's editable new name of a file: the suggestion, else its name.
    QString suggestion(const QUrl& url) const;
    void setSuggestion(const QUrl& url, const QString& name);

    // Renames by a plan worked out afresh on the pool for the current fields,
    // then on a worker. Refuses (beep, false) before the first plan, with an
    // invalid plan, while suggestions run, dates are read or a rename runs;
    // true when the rename started. The fresh plan is performed when it comes
    // if it is valid, has every date it needs and no field changed meanwhile;
    // else a beep and `onApplied(false)`, and nothing is renamed. On success
    // the record goes to the operation centre, the page closes and the renamed
    // files are selected; on failure `failure` says why and the page stays.
    bool apply();
    // Called on the main thread after each apply that started has ended.
    std::function<void(bool succeeded)> onApplied;

    // A suggestion made fit for a file name: "/" → "-", ":" → " -", spaces
    // and tabs trimmed, the file's extension put back.
    static QString fittedSuggestion(const QString& suggestion, const QUrl& url);

Q_SIGNALS:
    void changed();
    // A new plan is in `shownPlan()`.
    void planned();

private:
    const std::shared_ptr<const Readers> m_readers;
    struct Task;
    void suggestNext(std::shared_ptr<Task> task, qsizetype index);
    std::optional<Date> cachedDate(const QUrl& url, RenameStep::DateSource source);
    void wantDate(const QString& key, const QUrl& url, RenameStep::DateSource source);
    void readDates();
    // What a plan is made from; equal inputs make the same plan.
    struct PlanInputs {
        QList<RenameStep> steps;
        QHash<QUrl, QString> edited;
        uint64_t dates = 0; // the version of the date cache
        bool operator==(const PlanInputs&) const = default;
    };
    PlanInputs planInputs() const;
    void askPlan();
    void startPlan();
    void perform(const RenamePlan& plan);

    std::optional<RenamePlan> m_shown;
    std::optional<PlanInputs> m_shownInputs;
    bool m_planRunning = false;
    bool m_applyWanted = false; // apply waits for the plan started after it
    bool m_applyPlanStarted = false;
    uint64_t m_datesVersion = 0;

    std::shared_ptr<Task> m_task;
    QHash<QString, std::optional<Date>> m_dateCache;
    QHash<QString, std::pair<QUrl, RenameStep::DateSource>> m_datesWanted;
    QSet<QString> m_datesInFlight;
    bool m_readScheduled = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The model of the Rename page opened last.
namespace BulkRename {
inline const QString identifier = QStringLiteral("rename");
std::shared_ptr<BulkRenameModel>& current();
// Opens the page for the files: a new model, kept as `current`, over the
// host's pane, replacing a Rename page still shown.
std::shared_ptr<BulkRenameModel> show(const QList<QUrl>& urls);
} // namespace BulkRename

} // namespace kestrove
