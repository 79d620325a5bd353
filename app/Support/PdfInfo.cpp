#include "Support/PdfInfo.h"

#include <atomic>

// qpdf's own smart pointer is not used here.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace kestrove::PdfInfo {

namespace {

std::atomic<PasswordLookup*> installedLookup{nullptr};

// Opens the document; the bytes must outlive `pdf`.
std::optional<Problem> open(QPDF& pdf, const QByteArray& document, const QByteArray& password) {
    pdf.setSuppressWarnings(true);
    try {
        pdf.processMemoryFile("document.pdf", document.constData(), size_t(document.size()),
                              password.isEmpty() ? nullptr : password.constData());
        if (pdf.getAllPages().empty()) return Problem::unreadable;
    } catch (const QPDFExc& error) {
        return error.getErrorCode() == qpdf_e_password ? Problem::locked : Problem::unreadable;
    } catch (const std::exception&) {
        return Problem::unreadable;
    }
    return std::nullopt;
}

std::optional<QString> text(QPDFObjectHandle info, const char* key) {
    if (!info.isDictionary() || !info.hasKey(key)) return std::nullopt;
    QPDFObjectHandle value = info.getKey(key);
    if (!value.isString()) return std::nullopt;
    const std::string utf8 = value.getUTF8Value();
    const QString result = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).trimmed();
    return result.isEmpty() ? std::nullopt : std::optional(result);
}

void change(QPDFObjectHandle info, const char* key, const std::optional<QString>& value) {
    if (!value) return;
    if (value->isEmpty())
        info.removeKey(key);
    else
        info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value->toStdString()));
}

} // namespace

Opened read(const QByteArray& document, const QByteArray& password) {
    QPDF pdf;
    Opened result;
    result.problem = open(pdf, document, password);
    if (result.problem) return result;
    try {
        result.pages = int(pdf.getAllPages().size());
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        Info found;
        found.title = text(info, "/Title");
        found.author = text(info, "/Author");
        found.subject = text(info, "/Subject");
        found.keywords = text(info, "/Keywords");
        result.info = found;
    } catch (const std::exception&) {
        result.problem = Problem::unreadable;
    }
    return result;
}

Rewritten rewrite(const QByteArray& document, const Changes& changes, const QByteArray& password) {
    QPDF pdf;
    if (const auto problem = open(pdf, document, password)) return {std::nullopt, problem};
    QByteArray written;
    int pages = 0;
    try {
        pages = int(pdf.getAllPages().size());
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        change(info, "/Title", changes.title);
        change(info, "/Author", changes.author);
        change(info, "/Subject", changes.subject);
        if (changes.keywords)
            change(info, "/Keywords", changes.keywords->join(QStringLiteral(", ")));
        // The document's own encryption is kept as it was.
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0) return {std::nullopt, Problem::failed};
        written = QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception&) {
        return {std::nullopt, Problem::failed};
    }
    // The new file must open with the same password and hold the same pages.
    const Opened check = read(written, password);
    if (check.problem || check.pages != pages) return {std::nullopt, Problem::failed};
    return {written, std::nullopt};
}

void setPasswordLookup(PasswordLookup* lookup) {
    installedLookup.store(lookup);
}

std::optional<QByteArray> passwordFor(const QUrl& url) {
    PasswordLookup* lookup = installedLookup.load();
    return lookup ? lookup->password(url) : std::nullopt;
}

} // namespace kestrove::PdfInfo
