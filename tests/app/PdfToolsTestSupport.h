/*
 * Builds PDF fixtures in memory and reads back what a written PDF holds. A PdfSpec value describes
 * the document; pdfBytes draws it with Qt and, when turned pages, a title or a password are
 * wanted, rewrites the result with qpdf. writePdf stores the bytes in a test's folder. factsOf and
 * pageTexts reopen files from disk, one for structure and document data, the other for the words
 * on the pages.
 */
#pragma once

// Small PDFs made by the tests: pages with text or with a picture of text,
// optionally turned, titled or protected, and a look inside written files.

#define POINTERHOLDER_TRANSITION 4
#include "common/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace kestrove::test {

// The methods below return changed copies, so calls chain, as in PdfSpec::of(3).scan().lock(p),
// and a spec that is used twice stays as it was.
struct PdfSpec {
    int pages = 1;
    bool scanned = false; // each page is a picture of "SCAN <n> HELLO"
    // Matched by position: entries past the last page are ignored, and pages past the last entry
    // are left as drawn.
    QList<int> rotations; // per page, when given
    QString title;        // the document's title
    // Tested for being set, not for its content: pdfBytes encrypts whenever there is a value.
    std::optional<QString> password;

    static PdfSpec of(int pages) {
        PdfSpec spec;
        spec.pages = pages;
        return spec;
    }
    PdfSpec scan() const {
        PdfSpec s = *this;
        s.scanned = true;
        return s;
    }
    PdfSpec turn(QList<int> r) const {
        PdfSpec s = *this;
        s.rotations = std::move(r);
        return s;
    }
    PdfSpec named(const QString& t) const {
        PdfSpec s = *this;
        s.title = t;
        return s;
    }
    PdfSpec lock(const QString& p) const {
        PdfSpec s = *this;
        s.password = p;
        return s;
    }
};

// The default size has nearly the proportions of the 595 by 842 page it is drawn on (both about
// 0.707), so the letters aren't stretched.
inline QImage pictureOfText(const QString& text, QSize size = QSize(1240, 1754)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(90);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(80, 200, size.width() - 160, 400), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

inline QByteArray pdfBytes(const PdfSpec& spec) {
    QByteArray bytes;
    {
        // The inner scope destroys painter, writer and buffer in that order, so the PDF is
        // finished before bytes is read.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one drawing unit is one point, so the page measures 595 by 842 in
        // painter coordinates too.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(595, 842), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int i = 0; i < spec.pages; ++i) {
            // The painter begins on a first page that is already there; a newPage for it would
            // leave a blank one in front.
            if (i > 0) writer.newPage();
            if (spec.scanned) {
                painter.drawImage(QRect(0, 0, 595, 842),
                                  pictureOfText(QStringLiteral("SCAN %1 HELLO").arg(i + 1)));
            } else {
                painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
                painter.drawText(QPointF(72, 120), QStringLiteral("Page %1 words").arg(i + 1));
            }
        }
    }
    if (spec.rotations.isEmpty() && spec.title.isEmpty() && !spec.password) return bytes;
    QPDF pdf;
    // qpdf reads from this memory without taking a copy, so bytes must stay unchanged until the
    // writer is done.
    pdf.processMemoryFile("fixture", bytes.constData(), size_t(bytes.size()));
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (int i = 0; i < spec.rotations.size() && i < int(pages.size()); ++i)
        pages[size_t(i)].getObjectHandle().replaceKey("/Rotate",
                                                      QPDFObjectHandle::newInteger(spec.rotations[i]));
    if (!spec.title.isEmpty()) {
        // A trailer without /Info gives a null object here; the new dictionary is made indirect
        // because the trailer has to refer to it that way.
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            pdf.getTrailer().replaceKey("/Info", info);
        }
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(spec.title.toStdString()));
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    if (spec.password) {
        const std::string p = spec.password->toStdString();
        // One password serves as user and owner password, and the permissions are granted in full.
        writer.setR6EncryptionParameters(p.c_str(), p.c_str(), true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
    }
    writer.write();
    // getBuffer works after write() and hands over ownership; the QByteArray below copies the data
    // before out frees it.
    std::shared_ptr<Buffer> out(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

// Writes a file at an absolute path (made with its folder by the engine).
inline void writeFileAt(const QByteArray& path, const QByteArray& content) {
    QFile file(QString::fromUtf8(path));
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

inline QUrl writePdf(const TempDir& dir, const QByteArray& relative, const PdfSpec& spec = {}) {
    dir.writeFile(relative, pdfBytes(spec));
    return dir.url(relative);
}

// What a written PDF holds; `opened` false when it doesn't open with the password.
struct PdfFacts {
    bool opened = false;
    bool encrypted = false;
    int pages = 0;
    QList<int> rotations;
    QString title;
};

inline PdfFacts factsOf(const QByteArray& path, const std::optional<QString>& password = std::nullopt) {
    PdfFacts facts;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        const std::string p = password ? password->toStdString() : std::string();
        // A protected file opened without its password throws here, which ends in the catch below.
        pdf.processFile(path.constData(), password ? p.c_str() : nullptr);
        facts.opened = true;
        facts.encrypted = pdf.isEncrypted();
        QPDFPageDocumentHelper(pdf).pushInheritedAttributesToPage();
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            ++facts.pages;
            QPDFObjectHandle r = page.getAttribute("/Rotate", false);
            // A page without /Rotate counts as 0, so the list has one entry for each page.
            facts.rotations.append(r.isInteger() ? int(r.getIntValue()) : 0);
        }
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (info.isDictionary() && info.getKey("/Title").isString())
            facts.title = QString::fromStdString(info.getKey("/Title").getUTF8Value());
    } catch (const std::exception&) {
        // An exception can also come after the file was opened, so the flag is taken back; other
        // fields may be partly filled by then.
        facts.opened = false;
    }
    return facts;
}

} // namespace kestrove::test

#include "PdfPagesTestSupport.h"

namespace kestrove::test {

// The text of each page, as the PDF library reads it (with a password when given).
inline QStringList pageTexts(const QByteArray& path, const QString& password = {}) {
    // A null document gives an empty list, through the loop's condition.
    const std::unique_ptr<PdfPages::Document> document = openPdfPages(path, password);
    QStringList texts;
    for (int i = 0; document && i < document->pageCount(); ++i)
        texts.append(document->pageText(i).simplified());
    return texts;
}

} // namespace kestrove::test
