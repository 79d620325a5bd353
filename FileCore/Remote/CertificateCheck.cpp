// The TLS handshake's certificate check: the certificate recorded, its
// errors named, and a pinned certificate held to.
#include "FileCore/Remote/CertificateCheck.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestrove {

namespace {

// OpenSSL's verify callback gets no user pointer, so the CertificateCheck travels in an extra-data
// slot of the SSL_CTX. The static makes the slot number the same for setting and reading, and has
// it allocated once even with several threads.
int checkIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QString nameText(X509_NAME* name) {
    if (!name) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // Dropping the ESC_MSB flag leaves non-ASCII characters as UTF-8 instead of backslash escapes,
    // which is what fromUtf8() below expects.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text must be copied before BIO_free().
    const long size = BIO_get_mem_data(bio, &data);
    QString text = size > 0 ? QString::fromUtf8(data, size) : QString();
    BIO_free(bio);
    return text;
}

QStringList certificateNames(X509* certificate) {
    QStringList names;
    // The extension is decoded into a new structure that must be freed here; a certificate without
    // it gives null, and the loop is then skipped.
    auto* general =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; general && i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            names << QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                         ASN1_STRING_length(text));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING* address = name->d.iPAddress;
            const unsigned char* bytes = ASN1_STRING_get0_data(address);
            // The address is stored as raw bytes, and its length tells IPv4 from IPv6. The long
            // form comes out as sixteen hex pairs joined by colons, not in the shortened notation;
            // other lengths are ignored.
            if (ASN1_STRING_length(address) == 4)
                names << QString::asprintf("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
            else if (ASN1_STRING_length(address) == 16)
                names << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex(':'));
        }
    }
    if (general) GENERAL_NAMES_free(general);
    // Reached as well when there are alternative names but none is a DNS name or an address.
    if (names.isEmpty()) {
        // Without alternative names: the common name.
        X509_NAME* subject = X509_get_subject_name(certificate);
        const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (at >= 0) {
            const ASN1_STRING* text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
            names << QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                       ASN1_STRING_length(text));
        }
    }
    return names;
}

void recordLeaf(CertificateCheck& check, X509* leaf) {
    check.seen = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // If the digest fails, sha256 stays empty. It then can't equal a pin, and throwFailure() in
    // HTTPExchange.cpp doesn't offer the certificate.
    if (X509_digest(leaf, EVP_sha256(), digest, &length) == 1)
        check.certificate.sha256 = QByteArray(reinterpret_cast<const char*>(digest), int(length));
    check.certificate.subject = nameText(X509_get_subject_name(leaf));
    check.certificate.issuer = nameText(X509_get_issuer_name(leaf));
    check.certificate.names = certificateNames(leaf);
    const QByteArray& host = check.host;
    // The host may be a name or an address, so both checks are tried. They answer 1 for a match
    // and zero or a negative number otherwise, hence the comparison with 1.
    check.nameMatches = X509_check_host(leaf, host.constData(), size_t(host.size()), 0, nullptr) == 1 ||
                        X509_check_ip_asc(leaf, host.constData(), 0) == 1;
}

// OpenSSL's check of each certificate of the chain: it records the leaf and
// the errors; with a trusted certificate, it accepts exactly that leaf and
// refuses every other.
int verifyCertificate(int preverified, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check =
        ssl ? static_cast<CertificateCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), checkIndex()))
            : nullptr;
    // Without a CertificateCheck to consult, OpenSSL's own verdict stands.
    if (!check) return preverified;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // OpenSSL calls this several times during one handshake; the leaf is the same each time, so it
    // is recorded once.
    if (leaf && !check->seen) recordLeaf(*check, leaf);
    // Noted before the pin is considered, so the chain's own errors are kept even when the pin
    // overrules them.
    if (!preverified) check->errors.insert(X509_STORE_CTX_get_error(store));
    if (check->pin.isEmpty()) return preverified;
    if (check->seen && check->certificate.sha256 == check->pin) {
        // The error must be cleared along with returning 1, because the stored result is read
        // again after the handshake. A pinned leaf thus passes even when expired or self-signed.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // Tells a certificate that differs from the pinned one apart from one that merely fails the
    // chain check.
    check->certificate.changed = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

} // namespace

CURLcode setUpCertificateCheck(CURL*, void* context, void* user) {
    auto* ssl = static_cast<SSL_CTX*>(context);
    // Just the pointer is stored, so the CertificateCheck must outlive the handshake; perform()
    // passes the one inside its Exchange.
    SSL_CTX_set_ex_data(ssl, checkIndex(), user);
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, verifyCertificate);
    return CURLE_OK;
}

QStringList certificateReasons(const CertificateCheck& check) {
    QStringList out;
    // The set is ordered by error number, so the reasons follow that order, not the order in the
    // chain.
    for (const int error : check.errors) {
        switch (error) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            out << QStringLiteral("it is self-signed");
            break;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            out << QStringLiteral("it was issued by an authority this computer doesn't trust");
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            out << QStringLiteral("it has expired");
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            out << QStringLiteral("it isn't valid yet");
            break;
        case X509_V_ERR_CERT_REVOKED:
            out << QStringLiteral("it was revoked");
            break;
        // This is the code set for a pin mismatch. It says nothing about the chain, so it gives no
        // reason.
        case X509_V_ERR_CERT_REJECTED:
            break;
        default:
            out << QString::fromUtf8(X509_verify_cert_error_string(error));
            break;
        }
    }
    if (!check.nameMatches) {
        const QString names = check.certificate.names.isEmpty()
                                  ? QStringLiteral("no name")
                                  : QStringLiteral("\u201C") +
                                        check.certificate.names.join(QStringLiteral("\u201D, \u201C")) +
                                        QStringLiteral("\u201D");
        // Both texts go into one arg() call, so a "%2" inside a certificate's name isn't taken for
        // the place of the host.
        out << QStringLiteral("it was issued for %1, not for \u201C%2\u201D")
                   .arg(names, QString::fromUtf8(check.host));
    }
    // Several error codes share one sentence above, and a chain often raises more than one of
    // them.
    out.removeDuplicates();
    return out;
}


} // namespace kestrove
