#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QGridLayout;
class QHBoxLayout;

namespace kestrove {

// The shared tick list of the tools that end in "here are the files found,
// which of them should something be done to?". The opening tool fills it;
// the page knows nothing of any tool. Main thread only.
class ReviewModel : public QObject {
    Q_OBJECT
public:
    struct Row {
        QUrl url;
        int64_t bytes = 0;
        QString reason; // first line under the name
        QString detail; // may be empty
        // The row's identity on the page and in `ticked`: the file's path.
        QByteArray path() const;
        bool operator==(const Row&) const = default;
    };
    struct Action {
        QString title;
        QString symbol;
        bool prominent = false;
        // Does the work on the given files; the files it returns leave the list.
        std::function<QList<QUrl>(const QList<QUrl>&)> run{};
        // Or starts the work and hands the files that leave the list to
        // `dealt` when it ends (on the main thread).
        std::function<void(const QList<QUrl>&, std::function<void(const QList<QUrl>&)> dealt)> start{};
    };

    explicit ReviewModel(QList<Row> rows = {}, bool tickAll = false, QObject* parent = nullptr);

    const QList<Row>& rows() const { return m_rows; }
    // Takes the dealt files off the list.
    void remove(const QList<QUrl>& dealt);
    const QSet<QByteArray>& ticked() const { return m_ticked; }
    bool isTicked(const QByteArray& path) const { return m_ticked.contains(path); }
    void setTicked(const QSet<QByteArray>& ticked);
    void setTicked(const QByteArray& path, bool on);
    void tickAllRows();
    bool loading() const { return m_loading; }
    void setLoading(bool loading);
    const QString& status() const { return m_status; }
    void setStatus(const QString& status);
    const QList<Action>& actions() const { return m_actions; }
    void setActions(QList<Action> actions);
    const QString& emptyText() const { return m_emptyText; }
    void setEmptyText(const QString& text);

    // Replaces the rows; ticks every one (`tickAll`) or none; ends loading.
    void set(QList<Row> rows, bool tickAll);
    QList<Row> tickedRows() const;
    int64_t tickedBytes() const;
    // Runs the action on the ticked files (in row order) and drops the rows
    // of the files it dealt with. With nothing ticked it only beeps.
    void perform(const Action& action);

    // A prominent action that moves the files to the Trash as one undo step
    // and gives back those that are gone from their place.
    static Action trashAction(const QString& title);

    // The footer's summary: "3 of 10 ticked · 1.5 MB", or the status without rows.
    QString summary() const;
    int beepCount() const { return m_beeps; }

Q_SIGNALS:
    // The rows were replaced or shrank.
    void rowsChanged();
    // Ticks, loading, status, actions or the empty text changed.
    void changed();

private:
    void beep();

    QList<Row> m_rows;
    QSet<QByteArray> m_ticked;
    bool m_loading = false;
    QString m_status;
    QList<Action> m_actions;
    QString m_emptyText;
    int m_beeps = 0;
};

// One row of the list: tick box, picture, name with reason and detail, the
// folder that holds the file and its size.
class ReviewRowView : public QWidget {
    Q_OBJECT
public:
    ReviewRowView(const ReviewModel::Row& row, bool ticked, std::function<void(bool)> onTick,
                  QWidget* parent = nullptr);

    const ReviewModel::Row& row() const { return m_row; }
    QCheckBox* tickBox() const { return m_tick; }
    void setTicked(bool ticked);
    QString secondLine() const;
    QString folderText() const;
    QString sizeText() const;
    bool hasThumbnail() const { return !m_thumb.isNull(); }
    // The row's context menu commands.
    void showInKestrove() const;
    void open() const;
    void quickLook() const;

    // Sets the row up for a width and gives the height its texts take there.
    int fit(int width);

protected:
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static constexpr int widestFolder = 220;

    ReviewModel::Row m_row;
    QCheckBox* m_tick = nullptr;
    QLabel* m_picture = nullptr;
    QLabel* m_second = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_size = nullptr;
    QImage m_thumb;
    bool m_asked = false;
};

// The review page: an optional header, the list (or a spinner while loading,
// or the empty text), and the footer with the tick button, the summary and
// one button per action.
class ReviewListView : public QWidget {
    Q_OBJECT
public:
    explicit ReviewListView(ReviewModel* model, QWidget* header = nullptr, QWidget* parent = nullptr);

    ReviewModel* model() const { return m_model; }
    QPushButton* tickButton() const { return m_tickButton; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* loadingLabel() const { return m_loadingText; }
    QListWidget* list() const { return m_list; }
    QList<QPushButton*> actionButtons() const { return m_actionButtons; }
    // The body shown: 0 loading, 1 the list, 2 the empty text.
    int bodyIndex() const;
    ReviewRowView* rowView(int index) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildRows();
    // Every row set up for the list's width, its item as high as it is there.
    void fitRows();
    void rebuildActions();
    void refresh();
    void placeActions();

    QPointer<ReviewModel> m_model;
    QStackedWidget* m_body = nullptr;
    QLabel* m_loadingText = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_tickButton = nullptr;
    QLabel* m_summary = nullptr;
    QGridLayout* m_footer = nullptr;
    QWidget* m_footerLead = nullptr; // the tick button and the summary
    QWidget* m_actions = nullptr;
    QHBoxLayout* m_actionsBox = nullptr;
    QList<QPushButton*> m_actionButtons;
    bool m_actionsBelow = false;
};

// Small content pictures of files for the tool pages.
namespace ToolThumbnails {
// A `size`-point picture of the file's content handed to `done` on the main
// thread, or nothing when the file has none; nothing is called once
// `context` is gone.
void image(const QUrl& url, double size, QObject* context, std::function<void(const QImage&)> done);
} // namespace ToolThumbnails

// The Quick Look panel fed with a list of files by the tool pages.
namespace ToolQuickLook {
void show(const QList<QUrl>& urls);
} // namespace ToolQuickLook

} // namespace kestrove
