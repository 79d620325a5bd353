#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <exception>
#include <optional>

namespace kestrove {

// The rules of share links that need no network: lifetimes, records, object
// paths, tokens, reading a presigned link back, the recent list, remaining
// time and the plain sentence for a failure.
namespace ShareLinkPlan {

enum class Expiry : int { hour = 3600, day = 86400, week = 604800 };
QList<Expiry> allExpiries();
QString title(Expiry expiry);

struct Record {
    QUuid id;
    QString name;
    QUuid target;
    QString path;
    int64_t size = 0;
    Date signedAt;
    int64_t seconds = 0;

    Date expiresAt() const { return signedAt.addingSeconds(double(seconds)); }
    bool isExpired(Date now) const { return now >= expiresAt(); }
    bool operator==(const Record&) const = default;

    // JSON with the field names as keys; dates in seconds since 2001-01-01.
    QJsonObject toJson() const;
    // None unless all seven keys are present and readable.
    static std::optional<Record> fromJson(const QJsonObject& object);
};

QString objectPath(const QString& name, const QString& token);
// 10 characters from "abcdefghijkmnpqrstuvwxyz23456789", from the system's
// cryptographically secure random source.
QString makeToken();
QList<Record> trimmed(const QList<Record>& records, int keep, Date now);
QString remaining(const Record& record, Date now);
QString plainMessage(const std::exception& error, const QString& bucket, const QString& host);

constexpr const char* tokenAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

} // namespace ShareLinkPlan
} // namespace kestrove
