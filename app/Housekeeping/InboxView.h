#pragma once

#include <QPointer>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kestrove {

class InboxModel;
class ToolHeader;

// The Downloads Inbox page: one download large with its facts, a name
// field and the folders it can go to, and a bar of actions that all have
// keys. It keeps no state of its own and redraws from the model.
class InboxView : public QWidget {
    Q_OBJECT
public:
    explicit InboxView(InboxModel* model, QWidget* parent = nullptr);

    // The texts the page shows, from the model.
    static QString subtitle(const InboxModel& model);
    static QString facts(const InboxModel& model);

    ToolHeader* header() const { return m_header; }
    QStackedWidget* body() const { return m_body; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* factsLabel() const { return m_facts; }
    QLabel* preview() const { return m_preview; }
    QLineEdit* nameField() const { return m_field; }
    QToolButton* backButton() const { return m_back; }
    QList<QPushButton*> destinationButtons() const { return m_destinations; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildDestinations();
    // In a narrow pane: the picture goes before it crowds the details, and
    // the key hint before it would need more than two lines.
    void fitToWidth(int width);

    QPointer<InboxModel> m_model;
    ToolHeader* m_header = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_preview = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_facts = nullptr;
    QLineEdit* m_field = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<QPushButton*> m_destinations;
    QPushButton* m_other = nullptr;
    QToolButton* m_back = nullptr;
    QWidget* m_page = nullptr;
    QHBoxLayout* m_footer = nullptr;
    QLabel* m_keys = nullptr;
};

} // namespace kestrove
