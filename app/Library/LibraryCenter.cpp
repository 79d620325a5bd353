#include "Library/LibraryCenter.h"

// Interface only for now; scanning and picture reading land with the Library centre.
namespace kestrove {

LibraryCenter::Places LibraryCenter::Places::home() { return {}; }
LibraryCenter::Places LibraryCenter::Places::under(const QUrl&) { return {}; }

LibraryCenter& LibraryCenter::shared() {
    static LibraryCenter* center = new LibraryCenter();
    return *center;
}

LibraryCenter::LibraryCenter(Places places, QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_index(LibraryIndex::empty()) {}
LibraryCenter::~LibraryCenter() = default;

void LibraryCenter::use(const Places& places) { m_places = places; }
void LibraryCenter::rescanIfNeeded() {}
void LibraryCenter::rescan() {}
void LibraryCenter::stop() {}
void LibraryCenter::lookAtPictures() {}
void LibraryCenter::take(const QHash<QString, PictureWords::Seen>&) {}
QString LibraryCenter::coverage() const { return {}; }
QString LibraryCenter::shown(const QString& path) { return path; }

} // namespace kestrove
