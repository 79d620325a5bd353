#pragma once

#include "FileCore/Remote/HTTPTransport.h"

#include <QByteArray>
#include <QStringList>
#include <curl/curl.h>
#include <set>

namespace kestrove {

// The server's certificate as the TLS handshake checks it: what it is, the
// verification errors seen, and the one trusted certificate, if any.
struct CertificateCheck {
    QByteArray pin;  // SHA-256 of the trusted certificate; empty: none
    QByteArray host; // as in the URL, without IPv6 brackets
    bool seen = false;
    ServerCertificate certificate;
    std::set<int> errors; // X509_V_ERR_… of the chain
    bool nameMatches = true;
};

// libcurl's hook for the TLS context: OpenSSL then records the certificate
// and its errors in the CertificateCheck given as `user`, and holds the
// handshake to a pinned certificate.
CURLcode setUpCertificateCheck(CURL* handle, void* context, void* user);

// Why the certificate wasn't accepted, as ends of a sentence.
QStringList certificateReasons(const CertificateCheck& check);

} // namespace kestrove
