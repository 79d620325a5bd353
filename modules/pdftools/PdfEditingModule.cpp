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
#include <string>
#include <vector>

namespace kestrove::PdfEditing {

namespace {

// Brings any angle into 0 to 359: 450 becomes 90, and -90 leaves a remainder of -90 and becomes
// 270. The remainder is taken before narrowing to int, so a huge number from a file can't
// overflow. It doesn't round to quarter turns; 45 stays 45.
int normalisedTurn(long long rotation) {
    int r = int(rotation % 360);
    return r < 0 ? r + 360 : r;
}

// Tells a missing or wrong password from all other qpdf errors, so that the caller can ask for
// one.
Status statusOf(const QPDFExc& error) {
    return error.getErrorCode() == qpdf_e_password ? Status::locked : Status::unreadable;
}

// A TrueType font of two glyphs, 1000 units wide: the missing glyph and a
// square that every code of the text layer is drawn with. The layer is
// invisible, so its glyphs are never seen, but viewers want the font of
// every text in the file.
std::string blankFont() {
    // Font files are big-endian, so the high byte goes first: 1000 (0x03E8) is appended as 03 E8.
    auto u16 = [](std::string& out, unsigned v) {
        out += char((v >> 8) & 0xFF);
        out += char(v & 0xFF);
    };
    auto u32 = [&](std::string& out, uint32_t v) {
        u16(out, v >> 16);
        u16(out, v & 0xFFFF);
    };
    std::string head;
    u32(head, 0x00010000); // version
    u32(head, 0x00010000); // font revision
    // Must stay zero until the whole font is put together, as the checksums below are taken with
    // this field empty.
    u32(head, 0);          // checksum adjustment, set below
    u32(head, 0x5F0F3CF5); // magic
    u16(head, 0x000B);     // flags
    u16(head, 1000);       // units per em
    for (int i = 0; i < 4; ++i)
        u32(head, 0); // created, modified
    for (unsigned v : {0u, 0u, 1000u, 1000u})
        u16(head, v); // bounding box
    u16(head, 0);     // style
    u16(head, 8);     // smallest readable size
    u16(head, 2);     // direction hint
    u16(head, 0);     // short offsets in loca
    u16(head, 0);     // glyph data format
    std::string hhea;
    // The last of the sixteen values, 2, is the number of width records and must match the two
    // written to hmtx below.
    u32(hhea, 0x00010000);
    for (unsigned v : {1000u, 0u, 0u, 1000u, 0u, 0u, 1000u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u})
        u16(hhea, v); // ascender … number of metrics
    std::string maxp;
    u32(maxp, 0x00010000);
    for (unsigned v : {2u, 4u, 1u, 0u, 0u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        u16(maxp, v); // glyphs, then limits of programs it has none of
    std::string hmtx;
    // One record for each glyph: 1000 units wide with no left bearing. This agrees with the /DW
    // 1000 that addTextLayer gives its font.
    for (int glyph = 0; glyph < 2; ++glyph) {
        u16(hmtx, 1000);
        u16(hmtx, 0);
    }
    // The missing glyph is empty; the blank one is a square outline (text
    // readers measure characters by their glyph's box).
    std::string glyf;
    for (unsigned v : {1u, 0u, 0u, 1000u, 1000u, 3u, 0u})
        u16(glyf, v);                   // one contour, its box, its last point, no instructions
    glyf += std::string(4, char(0x01)); // four points on the outline
    // Steps from point to point, not positions. They trace (0,0), (1000,0), (1000,1000) and
    // (0,1000). The step of -1000 is masked to its 16-bit form, 0xFC18.
    for (unsigned v : {0u, 1000u, 0u, unsigned(-1000) & 0xFFFFu, 0u, 0u, 1000u, 0u})
        u16(glyf, v); // x steps, then y steps
    // The outline takes 14 + 4 + 16 = 34 bytes; two zeros bring it to 36, a multiple of four.
    glyf.resize(36, '\0');
    std::string loca;
    // Each glyph runs from its own offset to the next one. The missing glyph has 0 to 0, so it is
    // empty; the square has 0 to 18 halves, which is the 36 bytes of glyf. Changing the outline's
    // length means changing 18.
    for (unsigned v : {0u, 0u, 18u})
        u16(loca, v); // offsets in halves
    std::string post;
    // Version 3 carries no glyph names, so only zeros follow.
    u32(post, 0x00030000);
    for (int i = 0; i < 7; ++i)
        u32(post, 0);
    std::string cmap; // one format 4 subtable with only the closing segment
    for (unsigned v : {0u, 1u, 3u, 1u})
        u16(cmap, v);
    // Where the subtable starts: 4 bytes of header plus one record of 8.
    u32(cmap, 12);
    // The second value is the subtable's length, 12 values of 2 bytes. The one segment covers just
    // 0xFFFF, and its delta of 1 wraps that to glyph 0. Text doesn't go through this table but
    // through the /CIDToGIDMap of addTextLayer.
    for (unsigned v : {4u, 24u, 0u, 2u, 2u, 0u, 0u, 0xFFFFu, 0u, 0xFFFFu, 1u, 0u})
        u16(cmap, v);

    // The directory must be sorted by tag, so a new table goes in its alphabetical place.
    std::vector<std::pair<std::string, std::string*>> tables = {
        {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
        {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}, {"post", &post}};
    // Sums the data as big-endian 32-bit words, wrapping on overflow as the format wants. Bytes
    // past the end count as zero, so a table gives the same sum before and after padding.
    auto checksum = [](const std::string& data) {
        uint32_t sum = 0;
        for (size_t i = 0; i < data.size(); i += 4) {
            uint32_t word = 0;
            for (size_t k = 0; k < 4; ++k)
                word = (word << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
            sum += word;
        }
        return sum;
    };
    std::string font;
    const unsigned count = unsigned(tables.size());
    u32(font, 0x00010000);
    u16(font, count);
    // This and the 3 below (2 to the third is 8) are fixed for eight tables; with a different
    // count they must be worked out again. 128 is 8 entries of 16 bytes.
    u16(font, 128); // search range: 8 tables
    u16(font, 3);
    u16(font, count * 16 - 128);
    // The first table follows the 12-byte header and the directory: 12 + 16 * 8 = 140. Both
    // strings grow together in the loop, so `offset` is always where the next table will land.
    uint32_t offset = 12 + 16 * count;
    std::string body;
    for (auto& [tag, data] : tables) {
        font += tag;
        u32(font, checksum(*data));
        u32(font, offset);
        // The directory records the true length while the data is padded to four bytes: head is 54
        // bytes long but takes up 56.
        u32(font, uint32_t(data->size()));
        std::string padded = *data;
        padded.resize((padded.size() + 3) / 4 * 4, '\0');
        body += padded;
        offset += uint32_t(padded.size());
    }
    font += body;
    // The whole font's checksum comes out as the fixed number through head.
    const uint32_t adjustment = 0xB1B0AFBA - checksum(font);
    size_t at = 0; // where the head table starts
    for (unsigned i = 0; i < count; ++i)
        if (font.compare(12 + 16 * i, 4, "head") == 0) {
            // Reads the table's offset back from its directory entry, where it follows the 4-byte
            // tag and the 4-byte checksum. With cmap and glyf at 36 bytes each, it is 140 + 36 +
            // 36 = 212. The casts to unsigned char keep bytes above 127 from being sign-extended.
            at = (uint32_t(static_cast<unsigned char>(font[12 + 16 * i + 8])) << 24) |
                 (uint32_t(static_cast<unsigned char>(font[12 + 16 * i + 9])) << 16) |
                 (uint32_t(static_cast<unsigned char>(font[12 + 16 * i + 10])) << 8) |
                 uint32_t(static_cast<unsigned char>(font[12 + 16 * i + 11]));
        }
    // The field lies 8 bytes into head, after its two version numbers, and is written high byte
    // first.
    for (int k = 0; k < 4; ++k)
        font[at + 8 + k] = char((adjustment >> (24 - 8 * k)) & 0xFF);
    return font;
}

// One PDF held by qpdf. Changes stay in memory until one of the write methods runs. qpdf reports
// errors by throwing; the overridden methods catch that and return false, zero or an empty result.
// A change that fails part way isn't undone.
class QpdfDocument final : public Document {
public:
    // `data`: the bytes a document read from memory reads from.
    explicit QpdfDocument(QByteArray data = {}) : m_data(std::move(data)) {
        m_pdf.setSuppressWarnings(true);
    }

    QPDF& pdf() { return m_pdf; }
    // Refers to the document's own copy, so openMemory can hand qpdf a pointer that lives as long
    // as the document.
    const QByteArray& data() const { return m_data; }

    // Zero stands for a document without pages and for a page tree that can't be read.
    int pageCount() override {
        try {
            return int(QPDFPageDocumentHelper(m_pdf).getAllPages().size());
        } catch (const std::exception&) {
            return 0;
        }
    }

    // Copies what pages inherit from the page tree, such as rotation or resources, onto the pages
    // themselves. appendPageOf doesn't call it, and copies only the page's own object, so run this
    // on the source first or inherited values are missing from the copy.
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

    // Sets an absolute angle rather than adding to the present one. It is stored on the page
    // itself, so it wins over an inherited one and leaves other pages alone.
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
            // Without a crop box of its own or an inherited one, the page's media box is used. The
            // two false arguments keep this a pure read: nothing is copied onto the page.
            const QPDFObjectHandle::Rectangle crop = page->getCropBox(false, false).getArrayAsRectangle();
            // A PDF rectangle may name any two opposite corners, so [612 792 0 0] has to come out
            // as (0,0) to (612,792). PDF's y axis points up, so the QRectF's top() is the page's
            // lower edge.
            return QRectF(QPointF(std::min(crop.llx, crop.urx), std::min(crop.lly, crop.ury)),
                          QPointF(std::max(crop.llx, crop.urx), std::max(crop.lly, crop.ury)));
        } catch (const std::exception&) {
            return {};
        }
    }

    // `other` must be a document made by this module, as the cast isn't checked. qpdf may fetch
    // the data of copied streams only when this document is written, so `other` has to stay alive
    // until then.
    bool appendPageOf(Document& other, int index, std::optional<int> rotation) override {
        QPDF& from = static_cast<QpdfDocument&>(other).pdf();
        try {
            std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(from).getAllPages();
            if (index < 0 || size_t(index) >= pages.size()) return false;
            // A fresh page object each time, so that a page can appear more than once.
            QPDFObjectHandle copied = m_pdf.copyForeignObject(pages[size_t(index)].getObjectHandle());
            QPDFPageObjectHelper page(m_pdf.makeIndirectObject(copied.shallowCopy()));
            // Without a value the page keeps the rotation that came with its own object.
            if (rotation)
                page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(normalisedTurn(*rotation)));
            // False puts the page at the end, not the front.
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
            // A source without information counts as success, and this document's own information
            // then stays as it was.
            if (!info.isDictionary()) return true;
            // qpdf copies only indirect objects between documents, so a dictionary written
            // directly in the trailer is first made indirect in the source.
            m_pdf.getTrailer().replaceKey(
                "/Info", m_pdf.copyForeignObject(info.isIndirect() ? info : from.makeIndirectObject(info)));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // `key` is a PDF name with its slash, such as /Title. An absent entry, or one that isn't a
    // string, gives nullopt, while a present but empty string gives an empty text.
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
                // Made on demand, so a document without information gets a dictionary even when no
                // change is listed.
                info = m_pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                trailer.replaceKey("/Info", info);
            }
            for (const InfoChange& change : changes) {
                const std::string key = change.key.toStdString();
                // An empty value removes the entry instead of storing an empty string.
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
            // The catalogue's XMP metadata can repeat the same title and author, so removing the
            // information dictionary alone would leave them in the file.
            m_pdf.getRoot().removeKey("/Metadata");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Adds a font and a content stream to one page. `fontName` is the resource name with its slash
    // and must be the one `content` selects; an existing font of that name is replaced.
    // `toUnicode` belongs to this page's codes, which is why the font objects are made anew for
    // each call.
    bool addTextLayer(int index, const QByteArray& fontName, const QByteArray& toUnicode,
                      const QByteArray& content) override {
        try {
            std::optional<QPDFPageObjectHelper> found = pageAt(index);
            if (!found) return false;
            QPDFPageObjectHelper& page = *found;
            const std::string name = fontName.toStdString();
            // Text that is never drawn needs no glyphs: a CID font of equal
            // widths, whose codes become text through the ToUnicode map. Its
            // blank font program and the map that sends every code to the
            // blank glyph are shared by all pages of the document.
            if (!m_layerDescriptor.isInitialized()) {
                m_layerDescriptor = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /FontDescriptor /FontName /KestroveTextLayer /Flags 4 /FontBBox [0 0 1000 1000]"
                    " /ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 >>"));
                m_layerDescriptor.replaceKey("/FontFile2", QPDFObjectHandle::newStream(&m_pdf, blankFont()));
                // Two bytes for each of the 65536 codes, high byte first. Setting the low byte to
                // 1 sends the code to the square glyph: code 5 has bytes 10 and 11, which read 00
                // 01. Code 0 stays on the missing glyph.
                std::string glyphs(65536 * 2, '\0');
                for (size_t code = 1; code < 65536; ++code)
                    glyphs[code * 2 + 1] = 1;
                m_layerGlyphs = QPDFObjectHandle::newStream(&m_pdf, glyphs);
            }
            QPDFObjectHandle cidFont = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KestroveTextLayer"
                " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>"));
            cidFont.replaceKey("/FontDescriptor", m_layerDescriptor);
            cidFont.replaceKey("/CIDToGIDMap", m_layerGlyphs);
            QPDFObjectHandle font = m_pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Font /Subtype /Type0 /BaseFont /KestroveTextLayer /Encoding /Identity-H >>"));
            QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
            descendants.appendItem(cidFont);
            font.replaceKey("/DescendantFonts", descendants);
            font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&m_pdf, toUnicode.toStdString()));
            // True asks for a copy when the resources are shared or inherited, so that the change
            // below isn't made to a dictionary other pages use as well.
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
            // The stream put in front opens a saved state with `q`, and nothing here closes it, so
            // `content` must begin with the matching `Q` before it draws its text.
            page.addPageContents(QPDFObjectHandle::newStream(&m_pdf, content.toStdString()), false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool writeStream(FILE* file, const QByteArray& path, const std::optional<QString>& password) override {
        try {
            // False leaves the file open: the caller still owns it and closes it. `path` serves
            // only as a name in messages.
            QPDFWriter writer(m_pdf, path.constData(), file, false);
            // qpdf would otherwise carry the source's encryption over. With this off, the output
            // is encrypted only when a password is given below.
            writer.setPreserveEncryption(false);
            if (password) {
                const std::string pass = password->toStdString();
                // The same password serves as user and owner password, with every permission
                // granted, so whoever can open the file can do anything with it. The last argument
                // encrypts the metadata as well.
                writer.setR6EncryptionParameters(pass.c_str(), pass.c_str(), true, true, true, true, true, true,
                                                 qpdf_r3p_full, true);
            }
            writer.write();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Unlike writeStream this leaves qpdf's encryption default in place, so an encrypted source
    // stays encrypted. `path` must not be the file this document was opened from, as qpdf still
    // reads from that while writing.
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
            // The order is fixed: the memory target is chosen before write(), and the buffer can
            // be fetched only after it.
            writer.setOutputMemory();
            writer.write();
            const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            if (!buffer) return std::nullopt;
            // Copies the bytes out, since the buffer is released on return.
            return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    // Looks the page up afresh each time, so indexes follow pages added in between. Indexes start
    // at zero, and one out of range gives nullopt rather than an exception.
    std::optional<QPDFPageObjectHelper> pageAt(int index) {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(m_pdf).getAllPages();
        if (index < 0 || size_t(index) >= pages.size()) return std::nullopt;
        return pages[size_t(index)];
    }

    // Takes inherited rotation into account, and false keeps it from being copied onto the page. A
    // missing or non-integer value counts as 0.
    static int turnOf(QPDFPageObjectHelper& page) {
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        return rotate.isInteger() ? normalisedTurn(rotate.getIntValue()) : 0;
    }

    // qpdf reads lazily from these bytes for as long as it lives. Declared before m_pdf, they are
    // destroyed after it. Empty for documents not opened from memory.
    QByteArray m_data;
    QPDF m_pdf;
    // The text layer's shared font parts, made with the first layer.
    QPDFObjectHandle m_layerDescriptor;
    // Maps every code to a glyph. Like the descriptor it belongs to this document's m_pdf and
    // can't be used in another.
    QPDFObjectHandle m_layerGlyphs;
};

// Makes documents and keeps no state of its own. The open methods differ only in the call they
// hand to finish.
class QpdfEditor final : public Editor {
public:
    std::unique_ptr<Document> create() override {
        auto document = std::make_unique<QpdfDocument>();
        try {
            // A QPDF object has no pages or trailer to work on until it is given a source, so even
            // a new document needs this call.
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
            // True hands the file over to qpdf, which closes it when done; the caller must not
            // close it again. `path` is only the name used in messages. A null password means that
            // none was given.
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
        // Must be taken before the document is moved into finish. The reference stays good, since
        // the move passes on the pointer and leaves the document in place.
        const QByteArray& bytes = document->data();
        return finish(std::move(document), status, [&](QPDF& pdf) {
            pdf.processMemoryFile("document.pdf", bytes.constData(), size_t(bytes.size()),
                                  password.isEmpty() ? nullptr : password.constData());
        });
    }

private:
    // Runs `open` on the new document and turns its outcome into a status. `status` may be null.
    // Only a ready document is returned; a locked one is destroyed, so a retry with a password has
    // to open it again.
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
    // Converted to the Editor base before the type is lost, and to be cast back to exactly that.
    // The editor is static and stays the module's own.
    return static_cast<kestrove::PdfEditing::Editor*>(&editor);
}
