// The long listings sftp prints: lines, names with escapes, dates. Any
// input may be refused; none may crash.
#include "FileCore/Remote/SFTPClient.h"
#include "platform/FileName.h"

#include <cstddef>
#include <cstdint>

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = FileName::decode(bytes);
    const Date now = Date::fromUnix(1767225600.0); // 2026-01-01
    try {
        for (const SFTPClient::ListedLine& line : SFTPClient::parseLines(text, now))
            SFTPClient::readings(line.printed);
        SFTPClient::parseListing(text, QStringLiteral("/home/u"), now);
        SFTPClient::printedName(bytes);
    } catch (const Error&) {
    }
    return 0;
}
