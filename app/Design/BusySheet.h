#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QProgressBar;
class QWidget;

namespace kestrove {

class CancelFlag;
class ElidedLabel;
class ModalPanel;

// The small progress window of long work: a title, one line of detail, a
// bar and "Cancel", shown at once as a sheet on `window` (or centred on its
// own without one). "Cancel" and Escape only set the cancel flag and say
// "Stopping after this page…"; the owner closes the sheet with close() once
// its work has stopped. Main thread only; the worker reads `cancelled()`.
class BusySheet : public QObject {
    Q_OBJECT
public:
    BusySheet(const QString& title, QWidget* window);
    ~BusySheet() override;

    const std::shared_ptr<CancelFlag>& cancelled() const { return m_cancelled; }

    // Sets the detail line and the bar (0…1).
    void update(const QString& text, double fraction);
    // What "Cancel" and Escape do: the flag goes on, the detail line says so.
    void stop();
    // Ends the sheet on its window, or hides the panel.
    void close();

    ModalPanel* panel() const { return m_panel; }
    ElidedLabel* titleLabel() const { return m_title; }
    ElidedLabel* detail() const { return m_detail; }
    QProgressBar* bar() const { return m_bar; }
    QWidget* parentWindow() const { return m_parent; }

private:
    std::shared_ptr<CancelFlag> m_cancelled;
    QPointer<ModalPanel> m_panel;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_detail = nullptr;
    QProgressBar* m_bar = nullptr;
    QPointer<QWidget> m_parent;
};

} // namespace kestrove
