#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4 // qpdf: std::shared_ptr everywhere
#endif

// Small PDFs for the PDF tools' tests, made with the toolkit's PDF writer, and
// readers of what was written (page widths name the pages; turns as stored).
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace kestrove::test {

// Page k (0-based) is 200 + 10·k points wide, so a page's width tells which
// page of the source it was; each page carries the text "Page k+1".
inline void makeParent(const QByteArray& path) {
    QDir().mkpath(QFileInfo(QString::fromUtf8(path)).path());
}

inline bool writePdf(const QByteArray& path, int pages) {
    makeParent(path);
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(200, 300), QPageSize::Point));
    QPainter painter;
    for (int k = 0; k < pages; ++k) {
        if (k > 0) {
            writer.setPageSize(QPageSize(QSizeF(200 + 10 * k, 300), QPageSize::Point));
            if (!writer.newPage()) return false;
        } else if (!painter.begin(&writer)) {
            return false;
        }
        painter.drawText(QPointF(20, 40), QStringLiteral("Page %1").arg(k + 1));
    }
    return painter.end();
}

struct PageFacts {
    int width = 0; // points, rounded
    int rotate = 0;
    bool operator==(const PageFacts&) const = default;
};

// The pages as stored: width of the media box and the /Rotate value.
inline QList<PageFacts> pagesOf(const QByteArray& path, const char* password = nullptr) {
    QList<PageFacts> facts;
    try {
        QPDF pdf;
        pdf.processFile(path.constData(), password);
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle box = page.getAttribute("/MediaBox", false);
            const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
            QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
            facts.append({int(r.urx - r.llx + 0.5), rotate.isInteger() ? int(rotate.getIntValue()) : 0});
        }
    } catch (const std::exception&) {
        return {};
    }
    return facts;
}

// The source page numbers (1-based) of a written PDF, read from its widths.
inline QList<int> sourcePages(const QByteArray& path) {
    QList<int> numbers;
    for (const PageFacts& page : pagesOf(path))
        numbers.append((page.width - 200) / 10 + 1);
    return numbers;
}

// A copy of a PDF protected by a password (AES-256).
inline bool protectPdf(const QByteArray& from, const QByteArray& to, const char* password) {
    try {
        QPDF pdf;
        pdf.processFile(from.constData());
        QPDFWriter writer(pdf, to.constData());
        writer.setR6EncryptionParameters(password, password, true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
        writer.write();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

inline bool writePicture(const QByteArray& path, const char* format = "PNG") {
    makeParent(path);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image.save(QString::fromUtf8(path), format);
}

} // namespace kestrove::test
