#pragma once

#include "Support/LiveSearches.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrove {

class FolderViewController;

// The live-searches editor's state: a mirror of the shared store's list, the
// text of a new search and where it looks. Main thread only.
class LiveSearchesModel : public QObject {
    Q_OBJECT
public:
    static inline const QString toolID = QStringLiteral("live-searches");

    // `folder`: the folder a new search may be limited to; none hides the choice.
    explicit LiveSearchesModel(std::optional<QUrl> folder, QObject* parent = nullptr);
    ~LiveSearchesModel() override;

    QList<LiveSearch> items;
    QString text;
    bool inFolder = false;
    int tick = 0; // raised at every count change
    const std::optional<QUrl> folder;
    QPointer<FolderViewController> pane; // the pane that opened the editor

    // The typed text's phrases as understood now.
    QStringList understood() const;
    // Whether the typed text asks for something.
    bool canAdd() const;
    // Whether the list holds the search (same text ignoring case, same folder).
    bool isAdded(const LiveSearch& search) const;
    // Adds the typed search under its proposed name and empties the text.
    void add();
    void addSuggestion(const LiveSearch& search);
    void setText(const QString& typed);
    void setInFolder(bool limited);

    // Row commands.
    void show(const LiveSearch& search);
    void rename(const QString& id, const QString& name);
    void countAgain(const QString& id);
    void remove(const QString& id);

Q_SIGNALS:
    void itemsChanged();
    void textChanged();
    void countsChanged();

private:
    std::optional<QString> folderPath() const;
};

// The editor page: a new-search bar with what it understood, the saved
// searches with their counts, and the suggestions. Owns its model.
class LiveSearchesView : public QWidget {
    Q_OBJECT
public:
    explicit LiveSearchesView(LiveSearchesModel* model, QWidget* parent = nullptr);

    LiveSearchesModel* model() const { return m_model; }
    QLineEdit* field() const { return m_field; }
    QPushButton* addButton() const { return m_add; }
    QLabel* understoodLabel() const { return m_looksFor; }
    // The id of the row being renamed, if any.
    const std::optional<QString>& renaming() const { return m_renaming; }
    void beginRename(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildList();
    void rebuildSuggestions();
    void placeSuggestions();
    void updateUnderstood();
    void updateCounts();

    LiveSearchesModel* m_model;
    QLineEdit* m_field = nullptr;
    QComboBox* m_where = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_understood = nullptr;
    QLabel* m_looksFor = nullptr;
    QWidget* m_chips = nullptr;
    QVBoxLayout* m_list = nullptr;
    QVBoxLayout* m_suggestions = nullptr;
    QWidget* m_suggestionArea = nullptr;
    QGridLayout* m_suggestionGrid = nullptr;
    QList<QWidget*> m_suggestionCards;
    int m_suggestionColumns = 0;
    QList<std::pair<QString, QLabel*>> m_counts;
    std::optional<QString> m_renaming;
};

} // namespace kestrove
