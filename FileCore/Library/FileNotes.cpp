#include "FileCore/Library/FileNotes.h"

#include "FileCore/Library/DownloadSources.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "platform/ExtendedAttributes.h"

#include <QtEndian>

namespace kestrove::FileNotes {

namespace {

constexpr long long kLargestAttribute = 1048575;

// The address a browser downloaded a file from, then the page that linked it.
constexpr const char* kOriginAttribute = "user.xdg.origin.url";
constexpr const char* kReferrerAttribute = "user.xdg.referrer.url";

QString composedLower(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toLower().normalized(QString::NormalizationForm_C);
}

} // namespace

// Linux keeps no download-quarantine record, no last-used date and no
// screen-capture mark on files, so the readers of those notes find nothing;
// the parsers of their contents stay for notes that arrive in other ways.

const QStringList& screenshotPrefixes() {
    static const QStringList prefixes = [] {
        QStringList list{
            QStringLiteral("screenshot"),
            QStringLiteral("screen shot"),
            QStringLiteral("screen recording"),
            QStringLiteral("bildschirmfoto"),
            QStringLiteral("bildschirmaufnahme"),
            QStringLiteral("capture d\u2019\u00e9cran"),
            QStringLiteral("capture d'\u00e9cran"),
            QStringLiteral("captura de pantalla"),
            QStringLiteral("captura de tela"),
            QStringLiteral("captura de ecr\u00e3"),
            QStringLiteral("schermafbeelding"),
            QStringLiteral("istantanea"),
            QStringLiteral("schermata"),
            QStringLiteral("\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8"),
            QStringLiteral("\u753b\u9762\u53ce\u9332"),
            QStringLiteral("\uc2a4\ud06c\ub9b0\uc0f7"),
            QStringLiteral("\u622a\u5c4f"),
            QStringLiteral("\u87a2\u5e55\u622a\u5716"),
            QStringLiteral("\u622a\u5716"),
            QStringLiteral("\u0441\u043d\u0438\u043c\u043e\u043a \u044d\u043a\u0440\u0430\u043d\u0430"),
            QStringLiteral("zrzut ekranu"),
            QStringLiteral("ekran resmi"),
        };
        return list;
    }();
    return prefixes;
}

bool isDataless(const QByteArray&) {
    // Only the dataless file flag marks a cloud placeholder, and no Linux
    // file system sets it: every file's content is on the disk.
    return false;
}

std::optional<DownloadSource> sourceOf(const QByteArray& path) {
    const QStringList froms = whereFroms(path);
    if (!froms.isEmpty()) {
        const std::optional<QString> page =
            froms.size() > 1 ? std::optional<QString>(froms[1]) : std::nullopt;
        if (std::optional<DownloadSource> source = DownloadSources::classify(froms[0], page, std::nullopt))
            return source;
    }
    if (const std::optional<QString> agent = quarantineAgent(path))
        return DownloadSources::classify(std::nullopt, std::nullopt, agent);
    return std::nullopt;
}

bool isScreenshot(const QByteArray&, const QString& name) {
    const QString lower = composedLower(name);
    for (const QString& prefix : screenshotPrefixes())
        if (lower.startsWith(prefix)) return true;
    return false; // no screen-capture mark to read
}

std::optional<Date> lastOpened(const QByteArray& path) {
    // Linux keeps no last-used note on the file: the desktop's list of
    // recently used files has it for files opened through its programs.
    return RecentlyUsed::lastOpened(path);
}

std::optional<Date> lastOpenedNote(const QByteArray& note) {
    if (note.size() < 16) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(note.constData());
    const qint64 seconds = qFromLittleEndian<qint64>(bytes);
    const qint64 nanoseconds = qFromLittleEndian<qint64>(bytes + 8);
    // Later than 1990-01-01 and no later than the end of 2099.
    if (seconds < 631152001 || seconds > 4102444799) return std::nullopt;
    return Date::fromUnix(seconds, nanoseconds);
}

QStringList whereFroms(const QByteArray& path) {
    QStringList froms;
    // Most files carry no attributes at all: one listing answers for both.
    const std::optional<QList<QByteArray>> names = ExtendedAttributes::list(path);
    if (names && !names->contains(kOriginAttribute) && !names->contains(kReferrerAttribute)) return froms;
    for (const char* name : {kOriginAttribute, kReferrerAttribute}) {
        const std::optional<QByteArray> value = attribute(name, path);
        if (!value) continue;
        const QString text = QString::fromUtf8(*value);
        if (!text.isEmpty()) froms.append(text);
    }
    return froms;
}

std::optional<QString> quarantineAgent(const QByteArray&) {
    return std::nullopt; // no quarantine record
}

std::optional<QByteArray> attribute(const char* name, const QByteArray& path) {
    if (path.isEmpty() || path.contains('\0')) return std::nullopt;
    const QByteArray attributeName(name);
    const long long size = ExtendedAttributes::size(path, attributeName);
    if (size < 1 || size > kLargestAttribute) return std::nullopt;
    std::optional<QByteArray> value = ExtendedAttributes::get(path, attributeName);
    // The value may have changed since its size was asked.
    if (!value || value->isEmpty() || value->size() > kLargestAttribute) return std::nullopt;
    return value;
}

} // namespace kestrove::FileNotes
