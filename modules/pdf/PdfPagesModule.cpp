// The `pdf` module: Qt Pdf behind app/Support/PdfPages.h, loaded the first
// time a PDF's pages are drawn or read.

#include "Support/PdfPages.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfSelection>

namespace kestrove::PdfPages {

namespace {

// The password error is looked at first because such a document isn't Ready either and would
// otherwise count as unreadable. Any other state counts as unreadable too, including one still
// loading.
Status statusOf(const QPdfDocument& document) {
    if (document.error() == QPdfDocument::Error::IncorrectPassword) return Status::locked;
    return document.status() == QPdfDocument::Status::Ready ? Status::ready : Status::unreadable;
}

// A loaded PDF together with the buffer it may read from. Pages count from zero, and the page
// methods check the index themselves, so a wrong one gives an empty result.
class QtPdfDocument final : public Document {
public:
    // Reads from `device`; owns `buffer` (the device) when it is given.
    QtPdfDocument(std::unique_ptr<QBuffer> buffer) : m_buffer(std::move(buffer)) {}
    ~QtPdfDocument() override {
        // The document reads from the buffer, so it has to go first.
        m_document.reset();
        m_buffer.reset();
    }

    // To be called once, before any other method. The password must be set before loading, which
    // is when it is needed. On success both objects give up their thread, which Qt allows only
    // from the thread that owns them, so this must happen here where they were made.
    Status load(QIODevice* device, const QString& password) {
        if (!password.isEmpty()) m_document->setPassword(password);
        m_document->load(device);
        const Status status = statusOf(*m_document);
        if (status != Status::ready) return status;
        // Used from whichever thread holds it, never through events.
        if (m_buffer) m_buffer->moveToThread(nullptr);
        m_document->moveToThread(nullptr);
        return status;
    }

    int pageCount() const override { return m_document->pageCount(); }
    QSizeF pagePointSize(int page) const override {
        if (page < 0 || page >= m_document->pageCount()) return {};
        return m_document->pagePointSize(page);
    }
    QImage render(int page, QSize size) override {
        // A size with no width or no height is refused along with a wrong page.
        if (page < 0 || page >= m_document->pageCount() || size.isEmpty()) return {};
        return m_document->render(page, size);
    }
    QString pageText(int page) override {
        if (page < 0 || page >= m_document->pageCount()) return {};
        return m_document->getAllText(page).text();
    }
    QString author() const override {
        return m_document->metaData(QPdfDocument::MetaDataField::Author).toString().trimmed();
    }
    QDateTime creationDate() const override {
        return m_document->metaData(QPdfDocument::MetaDataField::CreationDate).toDateTime();
    }

private:
    // Null when the caller supplied the device; that device is then neither owned nor moved, and
    // must outlive the document.
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QPdfDocument> m_document = std::make_unique<QPdfDocument>();
};

// Both ways of opening end in finish, which loads the document and reports how that went.
class QtPdfReader final : public Reader {
public:
    std::unique_ptr<Document> openData(const QByteArray& data, const QString& password, Status* status) override {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(data);
        // Taken before the buffer is moved into the document; the move hands over ownership but
        // leaves the object where it is.
        QBuffer* device = buffer.get();
        if (!device->open(QIODevice::ReadOnly)) {
            if (status) *status = Status::unreadable;
            return nullptr;
        }
        auto document = std::make_unique<QtPdfDocument>(std::move(buffer));
        return finish(std::move(document), device, password, status);
    }

    std::unique_ptr<Document> openDevice(QIODevice* device, Status* status) override {
        return finish(std::make_unique<QtPdfDocument>(nullptr), device, {}, status);
    }

private:
    // `status` may be null. Callers get a document only when it is ready; a locked one is dropped,
    // so trying a password means opening it again.
    static std::unique_ptr<Document> finish(std::unique_ptr<QtPdfDocument> document, QIODevice* device,
                                            const QString& password, Status* status) {
        const Status loaded = document->load(device, password);
        if (status) *status = loaded;
        if (loaded != Status::ready) return nullptr;
        return document;
    }
};

} // namespace

} // namespace kestrove::PdfPages

extern "C" __attribute__((visibility("default"))) void* kestrove_pdf_pages_1() {
    static kestrove::PdfPages::QtPdfReader reader;
    // Returned as the Reader base, which is the type the caller must cast back to. The reader is
    // static and not the caller's to delete.
    return static_cast<kestrove::PdfPages::Reader*>(&reader);
}
