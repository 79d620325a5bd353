#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;

namespace kestrove {

// The small floating window that shows the summary of one document. It
// shows at once with a waiting text; the caller fills it with `set` when the
// summary arrives. Any number can be open, each independent; a panel lives
// until the user closes it. Main thread only.
class SummaryPanel : public QWidget {
    Q_OBJECT
public:
    // The label wraps at this width.
    static constexpr int textWidth = 380;
    static constexpr QSize initialSize{420, 200};

    // A new panel for the file, already on screen and in front.
    static SummaryPanel* show(const QUrl& url);
    // The panels on screen, in the order they were opened.
    static QList<SummaryPanel*> openPanels();
    ~SummaryPanel() override;

    // Shows the text and fits the window to it.
    void set(const QString& text);
    QString text() const;
    QLabel* textLabel() const { return m_text; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit SummaryPanel(const QUrl& url);

    QLabel* m_text = nullptr;
    QLabel* m_footnote = nullptr;
};

} // namespace kestrove
