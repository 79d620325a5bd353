// The `pdftools` module: qpdf behind app/Support/PdfEditing.h, loaded the
// first time a PDF is changed or its information read.

#define POINTERHOLDER_TRANSITION 4 // qpdf: std::shared_ptr everywhere
#include "Support/PdfEditing.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>

namespace kestrove::PdfEditing {

namespace {

int normalisedTurn(long long rotation) {
    int r = int(rotation % 360);
    return r < 0 ? r + 360 : r;
}

Status statusOf(const QPDFExc& error) {
    return error.getErrorCode() == qpdf_e_password ? Status::locked : Status::unreadable;
}

class QpdfDocument final : public Document {
public:
    // `data`: the bytes a document read from memory reads from.
    explicit QpdfDocument(QByteArray data = {}) : m_data(std::move(data)) {
        m_pdf.setSuppressWarnings(true);
    }

    QPDF& pdf() { return m_pdf; }
    const QByteArray& data() const { return m_data; }

    int pageCount() override {
        try {
            return int(QPDFPageDocumentHelper(m_pdf).getAllPages().size());
        } catch (const std::exception&) {
            return 0;
        }
    }

    bool pushInheritedAttributes() override {
        try {
            QPDFPageDocumentHelper(m_pdf).pushInheritedAttributesToPage();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    int rotation(int index) override {
        try {
            std::optional<QPDFPageObjectHelper> page = pageAt(index);
            if (!page) return 0;
            return turnOf(*page);
        } catch (const std::exception&) {
            return 0;
        }
    }

    bool setRotation(int index, int degrees) override {
        try {
            std::optional<QPDFPageObjectHelper> page = pageAt(index);
            if (!page) return false;
            page->getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(normalisedTurn(degrees)));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    QRectF cropBox(int index) override {
        try {
            std::optional<QPDFPageObjectHelper> page = pageAt(index);
            if (!page) return {};
            const QPDFObjectHandle::Rectangle crop = page->getCropBox(false, false).getArrayAsRectangle();
            return QRectF(QPointF(std::min(crop.llx, crop.urx), std::min(crop.lly, crop.ury)),
                          QPointF(std::max(crop.llx, crop.urx), std::max(crop.lly, crop.ury)));
        } catch (const std::exception&) {
            return {};
        }
    }

    bool appendPageOf(Document& other, int index, std::optional<int> rotation) override {
        QPDF& from = static_cast<QpdfDocument&>(other).pdf();
        try {
            std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(from).getAllPages();
            if (index < 0 || size_t(index) >= pages.size()) return false;
            // A fresh page object each time, so that a page can appear more than once.
            QPDFObjectHandle copied = m_pdf.copyForeignObject(pages[size_t(index)].getObjectHandle());
            QPDFPageObjectHelper page(m_pdf.makeIndirectObject(copied.shallowCopy()));
            if (rotation)
                page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(normalisedTurn(*rotation)));
            QPDFPageDocumentHelper(m_pdf).addPage(page, false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool copyInformationFrom(Document& other) override {
        QPDF& from = static_cast<QpdfDocument&>(other).pdf();
        try {
            QPDFObjectHandle info = from.getTrailer().getKey("/Info");
            if (!info.isDictionary()) return true;
            m_pdf.getTrailer().replaceKey(
                "/Info", m_pdf.copyForeignObject(info.isIndirect() ? info : from.makeIndirectObject(info)));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::optional<QString> informationText(const char* key) override {
        try {
            QPDFObjectHandle info = m_pdf.getTrailer().getKey("/Info");
            if (!info.isDictionary() || !info.hasKey(key)) return std::nullopt;
            QPDFObjectHandle value = info.getKey(key);
            if (!value.isString()) return std::nullopt;
            const std::string utf8 = value.getUTF8Value();
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool changeInformation(const QList<InfoChange>& changes) override {
        try {
            QPDFObjectHandle trailer = m_pdf.getTrailer();
            QPDFObjectHandle info = trailer.getKey("/Info");
            if (!info.isDictionary()) {
                info = m_pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                trailer.replaceKey("/Info", info);
            }
            for (const InfoChange& change : changes) {
                const std::string key = change.key.toStdString();
                if (change.value.isEmpty())
                    info.removeKey(key);
                else
                    info.replaceKey(key, QPDFObjectHandle::newUnicodeString(change.value.toStdString()));
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool removeInformation() override {
        try {
            m_pdf.getTrailer().removeKey("/Info");
            m_pdf.getRoot().removeKey("/Metadata");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool addTextLayer(int index, const QByteArray& fontName, const QByteArray& toUnicode,
                      const QByteArray& content) override {
        try {
            std::optional<QPDFPageObjectHelper> found = pageAt(index);
            if (!found) return false;
            QPDFPageObjectHelper& page = *found;
            const std::string name = fontName.toStdString();
            // Text that is never drawn needs no glyphs: a CID font of equal
            // widths, whose codes become text through the ToUnicode map.
            QPDFObjectHandle descriptor = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /FontDescriptor /FontName /KestroveTextLayer /Flags 4 /FontBBox [0 0 1000 1000]"
                " /ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 >>"));
            QPDFObjectHandle cidFont = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KestroveTextLayer"
                " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                " /DW 1000 /CIDToGIDMap /Identity >>"));
            cidFont.replaceKey("/FontDescriptor", descriptor);
            QPDFObjectHandle font = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Font /Subtype /Type0 /BaseFont /KestroveTextLayer /Encoding /Identity-H >>"));
            QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
            descendants.appendItem(cidFont);
            font.replaceKey("/DescendantFonts", descendants);
            font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&m_pdf, toUnicode.toStdString()));
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                page.getObjectHandle().replaceKey("/Resources", resources);
            }
            QPDFObjectHandle fonts = resources.getKey("/Font");
            if (!fonts.isDictionary()) {
                fonts = QPDFObjectHandle::newDictionary();
                resources.replaceKey("/Font", fonts);
            }
            fonts.replaceKey(name, font);
            // The page's own drawing is wrapped so that its state can't reach the text.
            page.addPageContents(QPDFObjectHandle::newStream(&m_pdf, "q\n"), true);
            page.addPageContents(QPDFObjectHandle::newStream(&m_pdf, content.toStdString()), false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool writeStream(FILE* file, const QByteArray& path, const std::optional<QString>& password) override {
        try {
            QPDFWriter writer(m_pdf, path.constData(), file, false);
            writer.setPreserveEncryption(false);
            if (password) {
                const std::string pass = password->toStdString();
                writer.setR6EncryptionParameters(pass.c_str(), pass.c_str(), true, true, true, true, true, true,
                                                 qpdf_r3p_full, true);
            }
            writer.write();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool writeFile(const QByteArray& path) override {
        try {
            QPDFWriter writer(m_pdf, path.constData());
            writer.write();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::optional<QByteArray> writeMemory() override {
        try {
            QPDFWriter writer(m_pdf);
            writer.setOutputMemory();
            writer.write();
            const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            if (!buffer) return std::nullopt;
            return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    std::optional<QPDFPageObjectHelper> pageAt(int index) {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(m_pdf).getAllPages();
        if (index < 0 || size_t(index) >= pages.size()) return std::nullopt;
        return pages[size_t(index)];
    }

    static int turnOf(QPDFPageObjectHelper& page) {
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        return rotate.isInteger() ? normalisedTurn(rotate.getIntValue()) : 0;
    }

    QByteArray m_data;
    QPDF m_pdf;
};

class QpdfEditor final : public Editor {
public:
    std::unique_ptr<Document> create() override {
        auto document = std::make_unique<QpdfDocument>();
        try {
            document->pdf().emptyPDF();
        } catch (const std::exception&) {
            return nullptr;
        }
        return document;
    }

    std::unique_ptr<Document> openStream(FILE* file, const QByteArray& path, const std::optional<QByteArray>& password,
                                         Status* status) override {
        auto document = std::make_unique<QpdfDocument>();
        return finish(std::move(document), status, [&](QPDF& pdf) {
            pdf.processFile(path.constData(), file, true, password ? password->constData() : nullptr);
        });
    }

    std::unique_ptr<Document> openFile(const QByteArray& path, Status* status) override {
        auto document = std::make_unique<QpdfDocument>();
        return finish(std::move(document), status, [&](QPDF& pdf) { pdf.processFile(path.constData()); });
    }

    std::unique_ptr<Document> openMemory(const QByteArray& data, const QByteArray& password,
                                         Status* status) override {
        auto document = std::make_unique<QpdfDocument>(data);
        const QByteArray& bytes = document->data();
        return finish(std::move(document), status, [&](QPDF& pdf) {
            pdf.processMemoryFile("document.pdf", bytes.constData(), size_t(bytes.size()),
                                  password.isEmpty() ? nullptr : password.constData());
        });
    }

private:
    template <typename Open>
    static std::unique_ptr<Document> finish(std::unique_ptr<QpdfDocument> document, Status* status, Open&& open) {
        Status result = Status::ready;
        try {
            open(document->pdf());
        } catch (const QPDFExc& error) {
            result = statusOf(error);
        } catch (const std::exception&) {
            result = Status::unreadable;
        }
        if (status) *status = result;
        if (result != Status::ready) return nullptr;
        return document;
    }
};

} // namespace

} // namespace kestrove::PdfEditing

extern "C" __attribute__((visibility("default"))) void* kestrove_pdf_editing_2() {
    static kestrove::PdfEditing::QpdfEditor editor;
    return static_cast<kestrove::PdfEditing::Editor*>(&editor);
}
