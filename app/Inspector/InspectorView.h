#pragma once

#include "Design/FileFacts.h"
#include "Design/InspectorParts.h"
#include "FileCore/CloudStatus.h"
#include "FileCore/FileItem.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrove {

class MapView;
class OperationCenter;

// The column beside a folder pane that describes its selection: the folder
// itself when nothing is selected, one item in depth, or totals for several,
// and a short summary for a server folder; below the facts, the editors of
// tags, the application that opens the items, permissions and the lock.
//
// The pane owns one, hides or shows it, and calls show() with the selected
// items and the pane's folder whenever the selection or the listing changes
// and right after switching it on. Everything that touches the disk runs on
// workers; late results are applied only while their page is current.
class InspectorView : public QWidget {
    Q_OBJECT
public:
    // What the inspector uses of other parts of the application. Each member
    // may stay empty: the rows or updates that need it are then left out.
    struct Services {
        // A thumbnail of `size` points, delivered on the main thread (or never).
        std::function<void(const FileItem& item, int size, std::function<void(const QImage&)> done)> thumbnail;
        // A folder's measured size (bytes and files), when measured; and a
        // request to measure it, answered by FolderSizes' `measured` with the
        // folder's standardised path.
        struct FolderSize {
            int64_t bytes = 0;
            int64_t files = 0;
        };
        std::function<std::optional<FolderSize>(const QUrl& folder)> folderSize;
        std::function<void(const QUrl& folder)> requestFolderSize;
        // The volume of a folder (its name, empty when it has none, and its
        // capacity) and its latest free space; DiskSpace's `changed` tells
        // of a new reading.
        struct Volume {
            QString name;
            int64_t capacity = 0;
        };
        std::function<std::optional<Volume>(const QUrl& folder)> volume;
        std::function<std::optional<int64_t>(const QUrl& folder)> freeSpace;
        // A text preview of a plain file (an editable text or a table), and
        // whether such a preview has unsaved typing.
        std::function<QWidget*(const QUrl& url, int width)> textPreview;
        std::function<bool(QWidget* preview)> previewIsEditing;
        // The strip of a sound or film.
        std::function<QWidget*(const QUrl& url, int width)> mediaStrip;
        // Opens a "geo:" link in the desktop's map application (and the map
        // tiles' copyright page in the browser); unset, the desktop's
        // opener, started off the main thread.
        std::function<void(const QUrl& link)> openMapLink;
        // A server's display name and a server folder's crumb title.
        std::function<std::optional<QString>(const QUrl& location)> serverName;
        std::function<std::optional<QString>(const QUrl& location)> crumbTitle;
        // Opening files with an application and making it the default.
        std::function<void(const QString& appId, const QList<QUrl>& urls)> openWith;
        // The centre that reports failures and runs administrator operations;
        // the shared one when null.
        OperationCenter* operations = nullptr;
    };

    explicit InspectorView(QWidget* parent = nullptr);
    ~InspectorView() override;

    void setServices(Services services);
    const Services& services() const { return m_services; }

    // Records the selection and rebuilds the page; does nothing while hidden.
    void show(const QList<FileItem>& items, const std::optional<QUrl>& folder);
    using QWidget::show;

    const QList<FileItem>& items() const { return m_items; }
    const std::optional<QUrl>& folder() const { return m_folder; }
    quint64 showToken() const { return m_showToken; }
    // The width of the column when the "InspectorWidth" setting holds none.
    static constexpr int preferredWidth = 300;
    // The width the rows are laid out for: the inspector's width minus 32, at least 200.
    static int contentWidth(int inspectorWidth);
    // The rows of the current page, top to bottom.
    QList<QWidget*> rows() const;

    // The facts grid of a page (see makeFactsGrid).
    static QWidget* factsGrid(const QList<Fact>& facts, int width) { return makeFactsGrid(facts, width); }
    // The "Open with" pop-up for a non-empty list of URLs.
    QWidget* openWithPopup(const QList<QUrl>& urls);
    // The "Locked" check box over the items.
    QWidget* flagToggles(const QList<FileItem>& items);

Q_SIGNALS:
    // The facts read from the file of a single-item page are in: applied to
    // the page, or dropped because the file is no longer the one shown.
    void factsArrived(bool applied);

private:
    void rebuild();
    void addRow(QWidget* row);
    void folderSummary(const QUrl& folder, int width);
    void remoteSummary(const QUrl& folder, int width);
    void single(const FileItem& item, int width);
    void multiple(int width);
    void editorSections(const QList<FileItem>& items, bool openWith);
    void startFacts(const FileItem& item);
    void applyFacts(const FileFacts::Result& result);
    void waitForFolderSize(const QUrl& folder, quint64 token);
    // Builds the page again once the size shown of the folder is forgotten.
    void followFolderSize(const QUrl& folder, quint64 token);

    Services m_services;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_stack = nullptr;
    QList<FileItem> m_items;
    std::optional<QUrl> m_folder;
    // The cloud state the page of one item shows (none: no cloud line).
    std::optional<CloudStatus> m_cloudShown;
    quint64 m_showToken = 0;
    QMetaObject::Connection m_sizeForgotten;
    std::function<void()> m_showFreeSpace;
    // The current page's token, read by its workers to stop early.
    std::shared_ptr<std::atomic<quint64>> m_generation;

    // The single-item page's parts that late facts fill in.
    struct SinglePage {
        FileItem item;
        int width = 0;
        QList<Fact> head;  // Size
        QList<Fact> dates; // Created, Modified, Added
        QList<Fact> tail;  // Where, Cloud
        // When the item moves to the Trash by itself ("in 3 days"), read
        // with its facts and shown after Where.
        std::optional<QString> deleteAfter;
        QPointer<QWidget> grid;
        QPointer<QLabel> location;
        QPointer<QWidget> mapLink;
        QPointer<MapView> map;
        QPointer<QWidget> preview;
        QUrl previewUrl;
    };
    std::optional<SinglePage> m_single;
};

} // namespace kestrove
