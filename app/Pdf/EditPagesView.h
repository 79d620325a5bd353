#pragma once

#include "Pdf/EditPagesModel.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace kestrove {

class FolderViewController;
class PageNotice;
class PdfPagesView;

// One page slot of the grid: the turned thumbnail on a rounded tile and its
// number below. Clicks select through the model; a drag carries the slot id
// as text and reorders the pages live as it passes over other tiles.
class PageTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int thumbWidth = 120;
    static constexpr int thumbHeight = 150;
    static constexpr int padding = 8;

    PageTile(PdfPagesModel* model, const QUuid& id, QWidget* parent = nullptr);

    const QUuid& id() const { return m_id; }
    void setNumber(int number);
    int number() const { return m_number; }
    // "was 3 · 90°", "was 3", or empty.
    QString caption() const;
    static QString caption(const PdfPagesModel::Slot& slot, int number);
    // "Page 3, was page 1, turned 90 degrees".
    static QString accessibleLabel(const PdfPagesModel::Slot& slot, int number);
    static QSize tileSize();
    QSize sizeHint() const override;
    bool isSelected() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<PdfPagesModel::Slot> slot() const;

    QPointer<PdfPagesModel> m_model;
    QUuid m_id;
    int m_number = 0;
    QPoint m_pressAt;
    bool m_pressed = false;
};

// The Edit Pages page: header, page commands, the error notice, the grid of
// tiles and the bottom bar with the summary and the save buttons. It follows
// its model (which it owns) and catches the page's keys while its window is
// the active one.
class PdfPagesView : public QWidget {
    Q_OBJECT
public:
    // Columns of the grid: 132 to 170 points wide, 14 apart.
    static constexpr int minColumn = 132;
    static constexpr int maxColumn = 170;
    static constexpr int columnSpacing = 14;
    static constexpr int rowSpacing = 16;
    static constexpr int gridPadding = 20;

    explicit PdfPagesView(PdfPagesModel* model, QWidget* parent = nullptr);
    ~PdfPagesView() override;

    PdfPagesModel* model() const { return m_model; }
    // The tiles in slot order.
    QList<PageTile*> tiles() const;
    PageTile* tile(const QUuid& id) const { return m_tiles.value(id); }
    QToolButton* commandButton(const QString& title) const;
    QPushButton* startOverButton() const { return m_startOver; }
    QPushButton* saveCopyButton() const { return m_saveCopy; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* summary() const { return m_summary; }
    PageNotice* notice() const { return m_notice; }
    QWidget* grid() const { return m_grid; }

    // How many columns fit a width, and each column's width.
    static std::pair<int, int> columns(int width);
    // Lays the tiles out for the grid's width.
    void layoutTiles();
    // The page's key handling (also for tests): true when the key was taken.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // Whether the page's keys apply now (its window is the active one, shows
    // the page, and no text is being edited).
    bool keysApply() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update();
    void syncTiles();
    // The page commands show their titles beside their symbols where the
    // row has room for them all, else their symbols alone.
    void fitCommands();

    PdfPagesModel* m_model;
    QHash<QUuid, PageTile*> m_tiles;
    QHash<QString, QToolButton*> m_commands;
    QList<QToolButton*> m_pageCommands; // Turn Left … Remove, in order
    int m_titledWidth = 0;              // the row with their titles
    PageNotice* m_notice = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_grid = nullptr;
    QLabel* m_summary = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_startOver = nullptr;
    QPushButton* m_saveCopy = nullptr;
    QPushButton* m_save = nullptr;
};

// Opening the page.
namespace PdfPagesPage {

// Asks for the PDF's password when it needs one, opens it on a worker (with
// a row in the operation centre meanwhile, whose Stop gives up the opening)
// and lays the page over the pane (the host's choice without one). `shown`
// gets the page's model on the main thread, or null when nothing was shown.
void show(const QUrl& url, FolderViewController* pane, std::function<void(PdfPagesModel*)> shown = {});

} // namespace PdfPagesPage
} // namespace kestrove
