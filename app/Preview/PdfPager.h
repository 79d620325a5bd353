#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QSizeF>
#include <QWidget>
#include <memory>

#include "Support/PdfPages.h"

class QLabel;
class QPushButton;

namespace kestrove {

// An open PDF whose pages are drawn on workers: opened from a regular file
// (never through a final link, never a FIFO) up to a size cap, and only when
// it is not locked and has a page. Rendering is serialised by its own lock.
class PdfSource {
public:
    static constexpr int64_t readLimit = 256 * 1024 * 1024;
    // On a worker; none when the file can't be read or is no usable PDF.
    static std::shared_ptr<PdfSource> open(const QByteArray& path);
    ~PdfSource();

    int pageCount() const { return m_pages; }
    QSizeF pagePointSize(int page) const;
    // The page drawn on white to fit `pixels` (any thread).
    QImage render(int page, QSize pixels);

private:
    PdfSource() = default;
    std::unique_ptr<PdfPages::Document> m_document;
    QList<QSizeF> m_sizes;
    int m_pages = 0;
    QMutex m_lock;
};

// A PDF shown one page at a time, with "Page N of M" and previous and next
// buttons; Page Up and Left go back, Page Down and Right forward. Pages are
// drawn on workers; only the newest drawing is shown.
class PdfPager : public QWidget {
    Q_OBJECT
public:
    explicit PdfPager(std::shared_ptr<PdfSource> source, QWidget* parent = nullptr);

    void goPrevious();
    void goNext();
    // Sets the label and the buttons' enabled state.
    void updateControls();

    int currentPage() const { return m_page; }
    int pageCount() const { return m_source ? m_source->pageCount() : 0; }
    QString labelText() const;
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    // The drawing on show (null until the first page is in).
    QImage pageImage() const { return m_image; }
    quint64 renderGeneration() const { return m_generation; }

Q_SIGNALS:
    void pageChanged(int page);
    void pageDrawn();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Pages;
    void goTo(int page);
    void render();

    std::shared_ptr<PdfSource> m_source;
    Pages* m_view = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QImage m_image;
    int m_page = 0;
    quint64 m_generation = 0;
};

} // namespace kestrove
