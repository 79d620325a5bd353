#include "FileOps/PictureIndex.h"

#include "FileOps/PictureReader.h"
#include "platform/SupportPaths.h"

// Interface only for now; the store lands with the Library engine.
namespace kestrove {

PictureIndex& PictureIndex::shared() {
    static PictureIndex* index = new PictureIndex(defaultPath());
    return *index;
}

PictureIndex::PictureIndex(QByteArray file) : m_file(std::move(file)) {}

QByteArray PictureIndex::defaultPath() { return QByteArray(); }

PictureIndex::Entry PictureIndex::entryFor(const QUrl&, Date modified) { return Entry{modified.unixSeconds(), {}, {}}; }

void PictureIndex::save() {}

} // namespace kestrove
