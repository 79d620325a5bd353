#pragma once

#include "Finders/MeaningSearchModel.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kestrove {

// The Search by Meaning page over a pane: a description, the folder to
// search, the Search button, the files found with why each was chosen, and
// the status line. All state lives in the shared model.
class MeaningSearchPage : public QWidget {
    Q_OBJECT
public:
    explicit MeaningSearchPage(MeaningSearchModel* model, QWidget* parent = nullptr);

    // Shows the page; a folder becomes the scope, and a description is
    // searched for at once.
    static QWidget* show(const std::optional<QString>& description, const std::optional<QUrl>& folder);

    QLineEdit* field() const { return m_field; }
    QComboBox* folderMenu() const { return m_folders; }
    QPushButton* searchButton() const { return m_search; }
    QListWidget* results() const { return m_results; }
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* spinner() const { return m_spinner; }
    // The results' row menu: "Show in Kestrove", "Open", "Quick Look".
    void reveal(int row) const;
    void open(int row) const;
    void quickLook(int row) const;

private:
    void refresh();

    QPointer<MeaningSearchModel> m_model;
    QLineEdit* m_field = nullptr;
    QComboBox* m_folders = nullptr;
    QPushButton* m_search = nullptr;
    QListWidget* m_results = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_spinner = nullptr;
    QList<MeaningRank::Hit> m_shown;
    bool m_filling = false;
};

} // namespace kestrove
