/*
 * Opens pictures for their metadata through an optional module looked up at run time. Every call
 * goes through reader(), and without the module the open functions return null and missingReason()
 * says why.
 */
#include "FileOps/PictureTags.h"

#include "FileOps/OptionalModule.h"
#include "platform/WorkPools.h"

namespace kestrove::PictureTags {

namespace {
const QString moduleName = QStringLiteral("metadata");
}

Reader* reader() {
    return static_cast<Reader*>(OptionalModule::entry(moduleName, entryName));
}

// Empty means the reader is there. The lookup comes first, so that failure() is asked only after a
// failed one.
QString missingReason() {
    if (reader()) return {};
    const QString why = OptionalModule::failure(moduleName);
    return why.isEmpty() ? QStringLiteral("Picture metadata can't be read on this system.")
                         : QStringLiteral("Picture metadata can't be read on this system (%1).").arg(why);
}

void warm() {
    WorkPools::run(WorkPools::system(), [] { reader(); });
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
