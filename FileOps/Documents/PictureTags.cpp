/*
 * Forwards picture metadata calls to a reader looked up in an optional module, and gives null from
 * both open functions when there is no reader.
 */
#include "FileOps/Documents/PictureTags.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::PictureTags {

namespace {
const QString moduleName = QStringLiteral("metadata");
}

Reader* reader() {
    // The cast isn't checked at run time, so the entry name has to stand for exactly this
    // interface.
    return static_cast<Reader*>(OptionalModule::entry(moduleName, entryName));
}

QString missingReason() {
    return OptionalModule::missingReason(moduleName, entryName, QStringLiteral("Picture metadata can't be read on this system"));
}

void warm() {
    OptionalModule::warm(moduleName, entryName);
}

std::unique_ptr<Picture> openMemory(const QByteArray& data) {
    Reader* pictures = reader();
    return pictures ? pictures->openMemory(data) : nullptr;
}

std::unique_ptr<Picture> openFile(const QByteArray& path) {
    Reader* pictures = reader();
    return pictures ? pictures->openFile(path) : nullptr;
}

} // namespace kestrove::PictureTags
