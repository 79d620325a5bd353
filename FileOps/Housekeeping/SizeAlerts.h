#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace kestrove {

class UserDefaults;

// One watched folder and its size limit. It tells once when the folder grows
// past the limit, and again only after it has shrunk below 95 % of it.
struct SizeAlert {
    QUuid id;
    QString path; // the folder's standardised path (lossless-decoded)
    int64_t limit = 0;
    bool alerted = false;
    std::optional<int64_t> lastSize;
    std::optional<Date> lastChecked;

    // Takes a measurement; true when the user is to be told now.
    bool measured(int64_t size, Date at);
    // The last size as a fraction of the limit (0 for a limit of 0 or less).
    std::optional<double> fill() const;

    bool operator==(const SizeAlert&) const = default;
};

// The list of size alerts in the user defaults, as a JSON array under `key`.
class SizeAlertStore {
public:
    explicit SizeAlertStore(QString key) : m_key(std::move(key)) {}
    const QString& key() const { return m_key; }

    // The stored list; empty when there is none. A stored value that cannot
    // be read is set aside under "<key>.corrupt-<date>" first, so nothing
    // is ever written over it.
    QList<SizeAlert> load(UserDefaults& defaults) const;
    // Replaces the stored list; false when the settings could not be written.
    bool save(const QList<SizeAlert>& alerts, UserDefaults& defaults) const;

    // Gives the alert of `path` a new limit and re-arms it, or appends a new one.
    static void set(int64_t limit, const QString& path, QList<SizeAlert>& alerts);
    // A typed size ("20 GB", "500 MB", "1,5 t", "20") in bytes; units are
    // powers of 1,000 and a bare number takes `defaultUnit`. None for
    // anything that is not a positive size below 9e18 bytes.
    static std::optional<int64_t> parseLimit(const QString& text, int64_t defaultUnit);

    // The stored form, apart for testing.
    static QByteArray encode(const QList<SizeAlert>& alerts);
    static std::optional<QList<SizeAlert>> decode(const QByteArray& data);

private:
    QString m_key;
};

// The watched folders of the application, under the setting "SizeAlerts".
// Every change loads the list afresh, saves it whole and posts `changed`.
namespace SizeAlerts {

inline const QString settingsKey = QStringLiteral("SizeAlerts");
inline const QString changed = QStringLiteral("KestroveSizeAlertsChanged");

SizeAlertStore store();
// The path a folder is stored and looked up under.
QString standardizedPath(const QUrl& folder);
// The alert watching that folder, if any.
std::optional<SizeAlert> alert(const QUrl& folder);
// Watches the folder with that limit (re-arming an existing alert).
void set(int64_t limit, const QUrl& folder);
// Stops watching those folders.
void remove(const QStringList& paths);

} // namespace SizeAlerts

} // namespace kestrove
