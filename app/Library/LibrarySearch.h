#pragma once

#include "FileCore/Library/LibraryIndex.h"
#include "FileCore/Library/LibrarySavedSearches.h"
#include "FileCore/Search/DriveCatalog.h"
#include "Library/LibraryCenter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class CancelFlag;

// The state of one Library page: what the user typed and picked, the listing
// that answers it and the files shown from it, the hits inside documents and
// pictures, the matches on catalogued drives and the saved Library searches.
// Made by the pane that opens the page, released with it. Main thread only;
// searches run on workers and a superseded one changes nothing.
class LibrarySearch : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype pageSize = 240;
    // Seconds from the last keystroke to the index search, and to the look
    // inside documents and pictures and the search of the drive catalogue.
    static constexpr double typingPause = 0.12;
    static constexpr double askingPause = 0.45;
    static constexpr qsizetype insideLimit = 20000;
    static constexpr qsizetype driveLimit = 5000;
    inline static const QString savedSearchesKey = QStringLiteral("LibrarySavedSearches");

    // A catalogued drive holding matching files, with how many.
    struct DiskMatches {
        DriveCatalog::Drive drive;
        qsizetype count = 0;
    };

    // Subscribes to the centre and starts the first search.
    explicit LibrarySearch(LibraryCenter* center = nullptr, QObject* parent = nullptr);
    ~LibrarySearch() override;

    LibraryCenter& center() const { return *m_center; }

    // What the page sets; each acts only when the value changes.
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    LibraryTab tab() const { return m_tab; }
    void setTab(LibraryTab tab);
    LibrarySort sort() const { return m_sort; }
    void setSort(LibrarySort sort);
    const std::optional<DownloadSource>& pickedSource() const { return m_pickedSource; }
    void setPickedSource(const std::optional<DownloadSource>& source);
    qsizetype limit() const { return m_limit; }
    void setLimit(qsizetype limit);
    // The path of the file under the pointer (Space shows it in the preview panel).
    std::optional<QString> hovered;

    // What the searches answered.
    const SearchQuery& typedQuery() const { return m_typedQuery; }
    // The typed query, with the picked source when the text names none.
    SearchQuery effectiveQuery() const;
    const LibraryListing& listing() const { return m_listing; }
    const QList<LibraryFile>& shown() const { return m_shown; }
    bool lookingInside() const { return m_lookingInside; }
    const QList<DiskMatches>& disks() const { return m_disks; }
    // The last completed look inside documents: its words and what held them.
    struct Inside {
        QStringList words;
        QSet<QString> paths;
    };
    const std::optional<Inside>& inside() const { return m_inside; }

    // Starts a search of the index after `delay` seconds, replacing a pending one.
    void refresh(double delay);

    // Saved searches. The page may remove from `saved()` and then call `keep()`.
    LibrarySavedSearches& saved() { return m_saved; }
    bool canSave() const;
    bool isSaved() const;
    void saveCurrent();
    void keep();
    void apply(const LibrarySavedSearch& search);

    // Seam for tests: runs on the worker just before each index search.
    std::function<void()> beforeSearch;
    // How many index searches have started (after their wait).
    qsizetype searchesStarted() const { return m_searchesStarted; }

Q_SIGNALS:
    void changed();

private:
    void typed();
    void askInside();
    void lookInside(const SearchQuery& query, const QStringList& words, const QStringList& roots,
                    const std::shared_ptr<CancelFlag>& cancel);
    void searchDrives(const SearchQuery& query, const std::shared_ptr<CancelFlag>& cancel);
    void seenCountChanged();
    void setLookingInside(bool on);

    QPointer<LibraryCenter> m_center;
    QString m_text;
    LibraryTab m_tab = LibraryTab::everything;
    LibrarySort m_sort = LibrarySort::newest;
    std::optional<DownloadSource> m_pickedSource;
    qsizetype m_limit = pageSize;
    SearchQuery m_typedQuery;
    LibraryListing m_listing;
    QList<LibraryFile> m_shown;
    bool m_lookingInside = false;
    QList<DiskMatches> m_disks;
    LibrarySavedSearches m_saved;
    std::optional<Inside> m_inside;

    // The pending search: its wait, its stop request and what it searches.
    QTimer m_searchWait;
    std::shared_ptr<CancelFlag> m_searching;
    std::function<void()> m_searchStart;
    qsizetype m_searchesStarted = 0;
    // The pending look inside and drive search.
    QTimer m_askWait;
    std::shared_ptr<CancelFlag> m_asking;
    std::function<void()> m_askStart;
    // At most one refresh a second for a growing count of read pictures.
    QTimer m_seenThrottle;
    bool m_seenPending = false;
    // Set when the model goes, so work it started may end early.
    std::shared_ptr<CancelFlag> m_gone;
};

} // namespace kestrove
