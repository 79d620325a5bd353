#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
#include <QPushButton>

namespace kestrove {

// The placeholder a pane lays over its file view when there is nothing to
// show: a large symbol, a title, a wrapping explanation and an optional
// button. Only the button takes the pointer: clicks, drags and drops
// elsewhere reach the view beneath.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(QWidget* parent = nullptr);

    // Fills the view and makes it visible; no button text hides the button.
    // A second button, when given, stands to the right of the first.
    void show(const QString& symbol, const QString& title, const QString& detail,
              const std::optional<QString>& button = std::nullopt,
              const std::optional<QString>& secondButton = std::nullopt);
    using QWidget::show;

    // Run when the button, or the second one, is pressed.
    std::function<void()> onAction;
    std::function<void()> onSecondAction;

    QLabel* icon() const { return m_icon; }
    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }
    QPushButton* button() const { return m_button; }
    QPushButton* secondButton() const { return m_second; }
    QString symbol() const { return m_symbol; }

    ~EmptyStateView() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButton();
    void paintSymbol();
    // Sizes the explanation for the view's width and wraps it there.
    void fitDetail();

    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    // The button floats above the view in the view's parent, so that the view
    // itself can let the pointer through; `m_slot` keeps its place in the stack.
    QPointer<QPushButton> m_button;
    QPointer<QPushButton> m_second;
    QWidget* m_slot = nullptr;
    bool m_hasButton = false;
    bool m_hasSecond = false;
    QString m_symbol;
    QString m_detailText; // as given; the label may hold break points besides
    int m_fittedWidth = -1;
};

} // namespace kestrove
