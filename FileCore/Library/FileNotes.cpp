#include "FileCore/Library/FileNotes.h"

// Interface only for now; the readers land with the Library scanner.
namespace kestrove::FileNotes {

const QStringList& screenshotPrefixes() {
    static const QStringList prefixes;
    return prefixes;
}
bool isDataless(const QByteArray&) { return false; }
std::optional<DownloadSource> sourceOf(const QByteArray&) { return std::nullopt; }
bool isScreenshot(const QByteArray&, const QString&) { return false; }
std::optional<Date> lastOpened(const QByteArray&) { return std::nullopt; }
std::optional<Date> lastOpenedNote(const QByteArray&) { return std::nullopt; }
QStringList whereFroms(const QByteArray&) { return {}; }
std::optional<QString> quarantineAgent(const QByteArray&) { return std::nullopt; }
std::optional<QString> agentInQuarantine(const QString&) { return std::nullopt; }
std::optional<QByteArray> attribute(const char*, const QByteArray&) { return std::nullopt; }

} // namespace kestrove::FileNotes
