#pragma once

#include "FileOps/Sync/LineDiff.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace kestrove {

class FolderViewController;

// Compares two files as a tool page over a pane: two texts line by line
// (side by side or as one unified list, added and removed lines tinted), two
// pictures side by side with their pixel sizes or laid over each other with a
// split line to drag, and any other pair by the SHA-256 of their contents,
// saying whether they are identical. The files are read, compared and hashed
// on a worker, which stops when the page goes or starts again.
class CompareWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString toolIdentifier = QStringLiteral("compare-files");
    // Texts larger than this are not compared line by line; pictures may be
    // up to `pictureLimit`.
    static constexpr int64_t textLimit = 4 * 1024 * 1024;
    static constexpr int64_t pictureLimit = 64 * 1024 * 1024;

    // Opens the page for the two files over the pane (or the pane the tool
    // host picks) and starts reading them.
    static CompareWindow* show(const QUrl& a, const QUrl& b, FolderViewController* pane = nullptr);

    // One file as read for comparing.
    struct Loaded {
        enum class Kind : uint8_t { text, picture, tooLarge, binary, unreadable };
        Kind kind = Kind::unreadable;
        QString name;      // for messages
        QStringList lines; // text
        QImage image;      // picture, scaled down to at most previewSide
        QSize pixelSize;   // picture: its full size
        QString error;     // unreadable: the system's reason
    };
    static constexpr int previewSide = 1200;
    // Reads one file (a regular file only, not following a final link) up to
    // the limits. Any thread.
    static Loaded load(const QUrl& file);

    // The SHA-256 of a regular file's contents (not through a final link),
    // read in chunks; none when it can't be read through, or once `cancelled`
    // is set between chunks. Any thread.
    static std::optional<QString> digest(const QUrl& file, const std::atomic<bool>* cancelled = nullptr);

    struct Result {
        Loaded a;
        Loaded b;
        QList<LineDiff::Edit> edits; // both texts
        bool identical = false;      // neither both texts nor both pictures: same digest
    };
    // Reads both files and compares them: line by line when both are texts,
    // not at all when both are pictures, else by digest. None when cancelled.
    // Any thread.
    static std::optional<Result> compare(const QUrl& a, const QUrl& b,
                                         const std::atomic<bool>* cancelled = nullptr);

    enum class Mode : uint8_t { sideBySide, unified };
    enum class PictureMode : uint8_t { sideBySide, overlay };

    CompareWindow(const QUrl& a, const QUrl& b, QWidget* parent = nullptr);
    ~CompareWindow() override;

    // Starts reading afresh (the result of an earlier start is dropped).
    void reload();
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    PictureMode pictureMode() const { return m_pictureMode; }
    void setPictureMode(PictureMode mode);
    bool isLoading() const { return m_loading; }
    // What the page says above the content ("3 lines removed, 5 added", "The files are the same.", why
    // nothing can be compared …).
    QString summaryText() const;
    // The line table (text comparisons), or null.
    QAbstractTableModel* lines() const;
    QWidget* content() const;

    // The message for a file that can't be compared as text, or empty.
    static QString problem(const Loaded& file);

private:
    void landed(const std::shared_ptr<Result>& result);
    void showResult();

    QUrl m_a;
    QUrl m_b;
    Mode m_mode = Mode::sideBySide;
    PictureMode m_pictureMode = PictureMode::sideBySide;
    bool m_loading = false;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<Result> m_result;
    QLabel* m_summary = nullptr;
    QToolButton* m_sideBySide = nullptr;
    QToolButton* m_unified = nullptr;
    QToolButton* m_picturesApart = nullptr;
    QToolButton* m_picturesOver = nullptr;
    QStackedWidget* m_stack = nullptr; // message, lines, pictures
    QLabel* m_message = nullptr;
    QTableView* m_table = nullptr;
    class CompareLines* m_lines = nullptr;
    QLabel* m_pictureA = nullptr;
    QLabel* m_pictureB = nullptr;
    QLabel* m_captionA = nullptr;
    QLabel* m_captionB = nullptr;
    class PictureOverlay* m_overlay = nullptr;
};

// Two pictures laid over each other in the rectangle the first one fits:
// the first to the left of the split line, the second to its right (stretched
// to the first one's shape). Dragging anywhere moves the line; a click alone
// does not.
class PictureOverlay : public QWidget {
    Q_OBJECT
public:
    explicit PictureOverlay(QWidget* parent = nullptr);
    void setPictures(const QImage& a, const QImage& b);
    // Where the line stands, from 0 (only the second picture shows) to 1
    // (only the first).
    double split() const { return m_split; }
    // The rectangle both pictures are drawn into; empty when one is missing.
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage m_a;
    QImage m_b;
    double m_split = 0.5;
};

// The rows of a text comparison. Side by side: old number, old line, new
// number, new line. Unified: old number, new number, the line with "-", "+"
// or " " before it.
class CompareLines : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int opRole = Qt::UserRole + 1; // LineDiff::Op as int

    explicit CompareLines(QObject* parent = nullptr);
    void set(const QStringList& a, const QStringList& b, const QList<LineDiff::Edit>& edits,
             CompareWindow::Mode mode);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList m_a;
    QStringList m_b;
    QList<LineDiff::Edit> m_edits;
    QList<LineDiff::Pair> m_pairs;
    CompareWindow::Mode m_mode = CompareWindow::Mode::sideBySide;
};

} // namespace kestrove
