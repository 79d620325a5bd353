// Server secrets in the desktop's Secret Service (GNOME Keyring, KWallet …),
// one item per server, found by two attributes: service and account.
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"

#include <QStringDecoder>
#include <cstring>
#include <libsecret/secret.h>

namespace kestrove {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema schema{};
        schema.name = "app.kestrove.Password";
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &value;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

} // namespace

std::optional<QString> RemoteKeychain::get(const QUuid& id) const {
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = remoteServerIdText(id).toUtf8();
    ErrorHolder holder;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &holder.error, "service",
                                                service.constData(), "account", account.constData(), nullptr);
    if (!secret) return std::nullopt;
    const qsizetype length = qsizetype(std::strlen(secret));
    std::optional<QString> result;
    // Bytes that are not valid UTF-8 read as no secret.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(secret, length));
    if (!decoder.hasError()) result = std::move(text);
    secret_password_free(secret);
    return result;
}

void RemoteKeychain::set(const QString& secret, const QUuid& id, const QString& label) const {
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = remoteServerIdText(id).toUtf8();
    const QByteArray labelBytes = label.toUtf8();
    QByteArray value = secret.toUtf8();
    ErrorHolder holder;
    // Stores a new item or replaces the value and label of the one with the
    // same attributes.
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, labelBytes.constData(), value.constData(), nullptr,
        &holder.error, "service", service.constData(), "account", account.constData(), nullptr);
    value.fill('\0');
    if (stored) return;
    QString reason;
    if (holder.error && holder.error->message && *holder.error->message)
        reason = QString::fromUtf8(holder.error->message);
    else
        reason = QStringLiteral("error ") + QString::number(holder.error ? holder.error->code : -1);
    throw RemoteError::configuration(QStringLiteral("The password couldn't be saved in the keyring: ") +
                                     reason);
}

void RemoteKeychain::deleteItem(const QUuid& id) const {
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = remoteServerIdText(id).toUtf8();
    ErrorHolder holder;
    secret_password_clear_sync(schema(), nullptr, &holder.error, "service", service.constData(), "account",
                               account.constData(), nullptr);
}

bool RemoteKeychain::isAvailable() {
    // A lookup that finds nothing answers without an error only when a
    // Secret Service is there to ask.
    ErrorHolder holder;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &holder.error, "service",
                                    "app.kestrove.availability-probe", "account", "none", nullptr);
    if (secret) secret_password_free(secret);
    return holder.error == nullptr;
}

} // namespace kestrove
