#pragma once

#include "FileOps/OperationRecord.h"
#include "Pdf/PdfTools.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class FolderViewController;

// The Edit Pages page's state: the pages of the result as a list of slots
// (which page of the document, turned by how much), the selection, and the
// save that writes the result over the file or beside it. Edits touch only
// the slots; the file changes when a save has finished, as one undoable
// operation. Main thread only; the file work of a save runs on a worker.
class PdfPagesModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "pdf-pages";

    struct Slot {
        QUuid id;
        int source = 0; // 0-based page of the document
        int turn = 0;   // degrees added to the page's own turn, 0…359
        bool operator==(const Slot&) const = default;
    };

    // The document stays open for the page count and the thumbnails; none
    // stands for a document without pages.
    PdfPagesModel(const QUrl& url, std::shared_ptr<PdfTools::RenderedDocument> doc, QObject* parent = nullptr);
    // A model over a page count alone: its thumbnails are empty.
    PdfPagesModel(const QUrl& url, int pageCount, QObject* parent = nullptr);
    ~PdfPagesModel() override;

    const QUrl& url() const { return m_url; }
    PdfTools::RenderedDocument* doc() const { return m_doc.get(); }
    int pageCount() const { return m_pageCount; }
    QPointer<FolderViewController> pane;

    // --- Published state (each change emits `changed`) ---
    const QList<Slot>& slots() const { return m_slots; }
    const QSet<QUuid>& selection() const { return m_selection; }
    std::optional<QUuid> dragging() const { return m_dragging; }
    void setDragging(std::optional<QUuid> id);
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    std::optional<QUuid> anchor() const { return m_anchor; }

    // --- Editing ---
    void click(const Slot& slot, bool command, bool shift);
    void selectAll();
    void clearSelection();
    // One place earlier (negative) or later (positive); only the sign counts.
    void nudge(int by);
    void turn(int degrees);
    void remove();
    void duplicate();
    // Moves the dragged slot, or the selection it belongs to, next to the target.
    void move(const QUuid& id, const QUuid& before);
    void reset();

    QList<int> selectedIndexes() const;
    QList<PdfTools::PagePlan> plan() const;
    bool isUnchanged() const;
    QString summary() const;
    // The page's thumbnail once it is made, else a null image: the first
    // request has it drawn on the page drawer (one worker, the one thread
    // that touches the document from then on) and `thumbnailReady` tells
    // when it is there; it is kept. Closing the page never waits for the
    // pages not drawn yet.
    QImage thumbnail(int source);

    // Writes the result: beside the file as "<name> (edited).pdf", or in its
    // place with the old file in the Trash. Nothing while unchanged or busy.
    void save(bool asCopy);

    // Tests: called on the main thread when a save has ended (true when it
    // succeeded).
    std::function<void(bool)> onSaved;

    static QString pages(int count);

Q_SIGNALS:
    void changed();
    void thumbnailReady(int source);

private:
    QList<Slot> freshSlots() const;
    void publish();

    QUrl m_url;
    std::shared_ptr<PdfTools::RenderedDocument> m_doc;
    int m_pageCount = 0;
    QList<Slot> m_slots;
    QSet<QUuid> m_selection;
    std::optional<QUuid> m_dragging;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QUuid> m_anchor;
    QHash<int, QImage> m_thumbs;
    QSet<int> m_drawing;
    // Set when the model goes: the pages still waiting to be drawn are skipped.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kestrove
