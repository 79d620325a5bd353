#pragma once

#include "Design/Modal.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMimeData;
class QTableView;
class QToolButton;
class QWidget;

namespace kestrove {

class CombineSheet;

// The rows of the combine sheet's table: one per file, dragged by their
// row number.
class CombineRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CombineRows(CombineSheet* sheet);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    void reload();

private:
    CombineSheet* m_sheet;
};

// The dialog behind "Combine into One PDF…": the chosen PDFs and pictures in
// the order of the result, reordered by dragging or with the arrows, files
// left out (never below two), the new PDF's name, and how many files and
// pages it will have. Answers with the files in their order and the name as
// typed. Made with std::make_shared; keeps itself alive while shown.
class CombineSheet : public QObject, public std::enable_shared_from_this<CombineSheet> {
    Q_OBJECT
public:
    // Carries a dragged row as its index in decimal.
    static constexpr const char* rowType = "app.kestrove.pdf-row";
    // Detail role of the rows: "3 pages", "can't be read", "picture".
    static constexpr int detailRole = Qt::UserRole + 1;

    // `pages` holds the page count of each file in `urls` (pageCounts).
    CombineSheet(const QList<QUrl>& urls, const QList<int>& pages);
    // Reads the page counts itself, on the calling thread.
    explicit CombineSheet(const QList<QUrl>& urls);
    ~CombineSheet() override;

    // The page count of each file: a PDF's pages (0 when it can't be
    // opened), 1 for a picture. Reads the PDFs: call it on a worker.
    static QList<int> pageCounts(const QList<QUrl>& urls);

    void ask(QWidget* window, std::function<void(const QList<QUrl>& urls, const QString& name)> then);

    void moveUp();
    void moveDown();
    void leaveOut();
    void move(int from, int to);
    void refresh();
    // A drop of `data` in the gap above row `row`; false when refused.
    bool acceptDrop(const QMimeData* data, int row);

    const QList<QUrl>& urls() const { return m_urls; }
    int pages(const QUrl& url) const { return m_pages.value(url); }
    int selectedRow() const;
    void selectRow(int row);
    // The detail text of a row and whether it shows in red.
    QString detail(int row, bool* bad = nullptr) const;
    // Scroll view height for a number of files: 3 to 8 rows of 28 points.
    static int listHeight(int count);

    QWidget* accessory() const { return m_accessory; }
    QTableView* table() const { return m_table; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* summary() const { return m_summary; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }
    QToolButton* removeButton() const { return m_remove; }
    ModalButton* okButton() const { return m_ok; }

private:
    friend class CombineRows;
    QList<QUrl> m_urls;
    QHash<QUrl, int> m_pages;
    QHash<QUrl, bool> m_isPdf;
    CombineRows* m_rows;
    QPointer<QWidget> m_accessory;
    QTableView* m_table = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_summary = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    QToolButton* m_remove = nullptr;
    QPointer<ModalButton> m_ok;
    std::shared_ptr<CombineSheet> m_hold;
};

} // namespace kestrove
