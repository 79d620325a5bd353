#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QLineEdit;
class QToolButton;

namespace kestrove {

class TerminalView;

// The find bar over a terminal's top right corner: a search field, the match
// count and previous / next / done buttons. It holds its view weakly.
class TerminalFindBar : public QFrame {
    Q_OBJECT
public:
    explicit TerminalFindBar(TerminalView* owner);

    QLineEdit* field() const { return m_field; }
    QLabel* count() const { return m_count; }
    TerminalView* owner() const;
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* doneButton() const { return m_done; }

    // The count label: empty for an empty search, "None" without matches,
    // else "<current + 1> of <count>".
    void showCount(qint64 count, qint64 current, bool empty);
    static QString countText(qint64 count, qint64 current, bool empty);

    // Actions: a new search on every edit, steps, close.
    void changed();
    void next();
    void previous();
    void done();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TerminalView> m_owner;
    QLineEdit* m_field = nullptr;
    QLabel* m_count = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_done = nullptr;
};

} // namespace kestrove
