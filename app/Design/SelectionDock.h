#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QVariantAnimation;

namespace kestrove {

class FadingShadow;

// A round-cornered button of the selection dock with a faint highlight while
// the pointer is over it and a stronger one while pressed.
class DockButton : public QAbstractButton {
    Q_OBJECT
public:
    DockButton(const QString& symbol, const QString& tip, const QColor& tint, QWidget* parent = nullptr);
    bool hovering() const { return m_hovering; }
    QSize sizeHint() const override { return {32, 30}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_tint;
    bool m_hovering = false;
};

// The floating bar that rises from the bottom of a folder pane while items
// are selected: the count, a detail text when there is room, one button per
// action on the selection and a button that clears the selection. It fits
// its buttons to the pane's width and hides when nothing is selected.
class SelectionDock : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString symbol;
        QString tip;     // tooltip and accessibility label
        QString command; // sent to the pane ("moveToTrash:" …)
        bool destructive = false;
        bool operator==(const Action&) const = default;
    };

    explicit SelectionDock(const QList<Action>& actions = {},
                           const QString& clearCommand = QStringLiteral("clearSelection:"),
                           QWidget* parent = nullptr);

    // The action list of a folder pane's dock, in order.
    static QList<Action> folderPaneActions();

    // Replaces the action buttons.
    void setActions(const QList<Action>& actions);
    // Sends a button's command to the pane.
    std::function<void(const QString&)> onCommand;
    // Whether the pane can carry out a button's command now; a button whose
    // command can't act is disabled at each update. None: all are enabled.
    std::function<bool(const QString&)> canPerform;

    // Lays the dock over the pane view, above every view put there later,
    // and keeps it fitted to its width.
    void install(QWidget* pane);
    // How far up from the pane view's bottom the shown dock reaches, with a
    // gap above it: what a view keeps its rows out of.
    static int clearance();
    // The count and detail texts; fits the buttons; shows the dock for a count
    // above 0, else hides it. Where the pane leaves the count too little room
    // beside the buttons, it shows the number alone.
    void update(qint64 count, const QString& detail);
    using QWidget::update;

    bool shown() const { return m_shown; }
    QLabel* label() const { return m_label; }
    QLabel* detail() const { return m_detail; }
    const QList<DockButton*>& buttons() const { return m_buttons; }
    DockButton* clearButton() const { return m_clear; }
    // The button of a command (the pane disables some in server folders).
    DockButton* button(const QString& command) const;

    // The number of action buttons that show in a pane this wide: as many as
    // fit, but never fewer than 2 (or n when there are fewer).
    static int visibleButtons(int actionCount, double paneWidth);
    // Whether a detail text fits beside all the buttons.
    static bool detailFits(int actionCount, double paneWidth);

    // The shadow pictures made so far: one per size of the dock (for tests).
    int shadowPictures() const;

    // Motion off: shows and hides at once. A test's choice, else the desktop's
    // animations setting; none gives the desktop's back.
    static void setReduceMotion(std::optional<bool> reduce);
    static bool reduceMotion();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit(double width);
    void setShown(bool shown);
    void place();
    void setBottom(double bottom);

    QWidget* m_glass = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_detail = nullptr;
    QHBoxLayout* m_buttonsRow = nullptr;
    QList<DockButton*> m_buttons;
    QList<Action> m_actions;
    DockButton* m_clear = nullptr;
    QPointer<QWidget> m_pane;
    FadingShadow* m_opacity = nullptr;
    QVariantAnimation* m_animation = nullptr;
    double m_bottom = 30; // the dock's bottom this far below the pane's bottom
    bool m_shown = false;
    bool m_wantsDetail = false;
    qint64 m_count = 0;
};

} // namespace kestrove
