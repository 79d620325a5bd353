#include "Library/LibrarySearch.h"

#include "Library/LibraryCenter.h"

// Interface only for now; the searches land with the Library search model.
namespace kestrove {

LibrarySearch::LibrarySearch(LibraryCenter* center, QObject* parent)
    : QObject(parent), m_center(center ? center : &LibraryCenter::shared()) {}
LibrarySearch::~LibrarySearch() = default;

void LibrarySearch::setText(const QString& text) { m_text = text; }
void LibrarySearch::setTab(LibraryTab tab) { m_tab = tab; }
void LibrarySearch::setSort(LibrarySort sort) { m_sort = sort; }
void LibrarySearch::setPickedSource(const std::optional<DownloadSource>& source) { m_pickedSource = source; }
void LibrarySearch::setLimit(qsizetype limit) { m_limit = limit; }
SearchQuery LibrarySearch::effectiveQuery() const { return m_typedQuery; }
void LibrarySearch::refresh(double) {}
bool LibrarySearch::canSave() const { return false; }
bool LibrarySearch::isSaved() const { return false; }
void LibrarySearch::saveCurrent() {}
void LibrarySearch::keep() {}
void LibrarySearch::apply(const LibrarySavedSearch&) {}

} // namespace kestrove
