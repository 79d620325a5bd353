// Server replies in XML: the element tree and the WebDAV and S3 readers
// built on it. Any input may be refused with an error; none may crash.
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "FileCore/Remote/XMLElementNode.h"

#include <cstddef>
#include <cstdint>

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        XMLElementNode::parse(body);
    } catch (const Error&) {
    }
    try {
        WebDAVXML::multistatus(body, QStringLiteral("/dav/files"));
    } catch (const Error&) {
    }
    try {
        S3XML::listObjectsV2(body);
    } catch (const Error&) {
    }
    try {
        S3XML::error(body);
        S3XML::uploadID(body);
        S3XML::deleteFailures(body, {QStringLiteral("a"), QStringLiteral("b/c")});
    } catch (const Error&) {
    }
    return 0;
}
