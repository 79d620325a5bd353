/*
 * Builds new PDFs page by page: combining files and pictures, splitting, turning, and rebuilding
 * after a page plan. Each operation opens its sources with the stored passwords, pushes inherited
 * attributes down to the pages, then copies or turns pages in memory, and the source files are not
 * written to. The results go through the checked writers with the page count they must have. Split
 * differs in staging all its pieces in one scratch folder before the first gets its name.
 */
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Naming.h"
#include "Media/MediaConverter.h"
#include "Media/MediaConverterPictures.h"
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "Pdf/PdfToolsInternal.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove::PdfTools {

using namespace Internal;

namespace {

using Pdf = std::shared_ptr<PdfEditing::Document>;

// Throws instead of returning null, so callers can use the result at once.
Pdf emptyDocument() {
    std::unique_ptr<PdfEditing::Document> pdf = editor().create();
    if (!pdf) throw PdfError::failed(QString());
    return pdf;
}

// Copies the page `index` of `from` to the end of `into`, turned by `turn`
// degrees more when `setTurn`. Inherited attributes were pushed to the pages
// before, so the copy stands alone.
void appendCopy(PdfEditing::Document& into, PdfEditing::Document& from, int index, const QString& sourceName,
                int turn = 0, bool setTurn = false) {
    // The rotation handed over is absolute: a page already at 90 with a turn of 180 is given 270.
    // Without `setTurn` no rotation is passed at all.
    const std::optional<int> rotation = setTurn ? std::optional(from.rotation(index) + turn) : std::nullopt;
    if (!into.appendPageOf(from, index, rotation)) throw PdfError::unreadable(sourceName);
}

// A PDF page may take its resources, page box and rotation from a parent node in the page tree. A
// page copied without that parent would lose them, so this has to run before the first
// `appendCopy` from a document.
void pushInherited(PdfEditing::Document& pdf) {
    pdf.pushInheritedAttributes();
}

// The stored password of the first file that has one.
std::optional<QString> firstPassword(const QList<QUrl>& urls) {
    // List order decides: with differing passwords, the earliest source that has one wins.
    for (const QUrl& url : urls)
        if (std::optional<QString> password = PdfPasswords::shared().password(url)) return password;
    return std::nullopt;
}

} // namespace

std::shared_ptr<PdfEditing::Document> Internal::pictureAsPdf(const QUrl& picture) {
    PdfEditing::Editor& pdfs = editor();
    const std::optional<QByteArray> data = MediaConverter::Pictures::readFile(picture);
    if (!data) return nullptr;
    const std::optional<MediaConverter::Pictures::Properties> properties =
        MediaConverter::Pictures::properties(*data);
    if (!properties) return nullptr;
    // Asking for the longest edge keeps the picture at its full size; the lower bound of 1 covers
    // a size reported as zero or invalid.
    const int longest = std::max(properties->size.width(), properties->size.height());
    const QImage image = MediaConverter::Pictures::decode(*data, std::max(longest, 1));
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;

    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one drawing unit is one point, so an image of 800 by 600 pixels
        // fills a page of 800 by 600 points. With margins the drawing would start away from the
        // page's corner.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer)) return nullptr;
        painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
        // Ending the painter completes the PDF; `bytes` is whole only after this, and is read once
        // the writer and buffer are gone.
        painter.end();
    }
    // The document keeps its copy of the bytes for as long as it lives.
    return pdfs.openMemory(bytes, {}, nullptr);
}

QUrl combine(const QList<QUrl>& sources, const QString& name, const std::optional<QUrl>& folder) {
    if (sources.isEmpty()) throw PdfError::nothingToDo();
    Pdf combined = emptyDocument();
    std::vector<Pdf> opened; // kept open until the combined file is written
    for (const QUrl& source : sources) {
        const QString sourceName = nameOf(source);
        Pdf pdf;
        if (isPdf(source)) {
            // Throws for a locked or unreadable source, which ends the whole run before anything
            // is written.
            pdf = open(source).pdf;
        } else {
            pdf = pictureAsPdf(source);
            if (!pdf) throw PdfError::unreadable(sourceName);
        }
        pushInherited(*pdf);
        const int count = pdf->pageCount();
        for (int i = 0; i < count; ++i)
            appendCopy(*combined, *pdf, i, sourceName);
        opened.push_back(pdf);
    }

    QString base = name.trimmed();
    // A slash would be read as a folder boundary, so "Q1/Q2.pdf" becomes the base "Q1-Q2". The
    // ending is cut whatever its case and added again below, so it never appears twice.
    base.replace(u'/', u'-').replace(u':', u'-');
    if (base.isEmpty()) base = QStringLiteral("Combined");
    if (base.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) base.chop(4);
    const QUrl into = folder ? *folder : FileUrl::parent(sources.first());
    const QUrl output = MediaConverter::freeUrl(into, base + QStringLiteral(".pdf"));
    const int count = combined->pageCount();
    // The name found above can be taken while the file is being written, hence publishing with the
    // next free name allowed. The URL returned is therefore the one really given, not necessarily
    // `output`.
    return writeChecked(*combined, into, firstPassword(sources), count, nameOf(output)).publish(output, true);
}

QList<QUrl> split(const QUrl& source, const SplitMode& mode, const std::optional<QUrl>& folder) {
    const Document document = open(source);
    const int n = document.pageCount;
    const QString sourceName = nameOf(source);
    QList<PageRange> ranges;
    if (mode.kind == SplitMode::Kind::everyPage) {
        for (int p = 1; p <= n; ++p)
            ranges.append({p, p});
    } else {
        if (mode.ranges.isEmpty()) throw PdfError::nothingToDo();
        // All ranges are checked before any file is made. Overlapping and repeated ranges pass,
        // and each gives a file of its own.
        for (const PageRange& r : mode.ranges)
            if (r.lower < 1 || r.upper > n || r.upper < r.lower)
                throw PdfError::badRanges(LN("%1 has %n page, fewer than the ranges ask for.",
                                             "%1 has %n pages, fewer than the ranges ask for.", n)
                                              .arg(quoted(sourceName)));
        ranges = mode.ranges;
    }
    // Numbers are padded to the width of the page count so that names sort in page order: with 120
    // pages, page 7 is "007"; with 9 pages it stays "7".
    const int width = int(QString::number(n).size());
    auto padded = [width](int64_t page) { return QStringLiteral("%1").arg(page, width, 10, QChar(u'0')); };
    const QUrl into = folder ? *folder : FileUrl::parent(source);
    const QString base = Naming::split(sourceName, false).base;
    pushInherited(*document.pdf);

    // Every piece is written and checked in one scratch folder beside the
    // source (one journal entry for them all) before the first gets its name.
    ScratchJournal::Scratch scratch(FileUrl::path(into), TemporaryNames::outputPrefix);
    bool made = false;
    const FileCalls::Descriptor staging(
        FileCalls::openOrMakeFolder(AT_FDCWD, scratch.path().constData(), 0700, &made));
    // A folder that was already there is refused as well, because the staging folder must hold
    // nothing but these pieces.
    if (!staging.isOpen() || !made) throw PdfError::failed(sourceName);
    QList<std::pair<QByteArray, QUrl>> pieces; // staged path, wanted name
    for (const PageRange& range : ranges) {
        Pdf piece = emptyDocument();
        for (int64_t p = range.lower; p <= range.upper; ++p)
            appendCopy(*piece, *document.pdf, int(p - 1), sourceName);
        const QString label = range.lower == range.upper ? QStringLiteral("page ") + padded(range.lower)
                                                         : QStringLiteral("pages ") + padded(range.lower) +
                                                               u'-' + padded(range.upper);
        // No piece has its final name yet, so two equal ranges get the same wanted name here; the
        // second one moves on to the next free name when it is published.
        const QUrl output =
            MediaConverter::freeUrl(into, base + QStringLiteral(" (") + label + QStringLiteral(").pdf"));
        // Named by position ("0.pdf", "1.pdf", …), so pieces with equal labels don't collide in
        // the scratch folder.
        const QByteArray staged =
            FileUrl::joinPath(scratch.path(), QByteArray::number(pieces.size()) + ".pdf");
        // Both ends count: pages 3 to 5 must give 5 - 3 + 1 = 3 pages.
        writeCheckedAt(*piece, staged, document.password, int(range.upper - range.lower + 1), nameOf(output));
        pieces.append({staged, output});
    }
    QList<QUrl> published;
    try {
        for (const auto& [staged, output] : pieces)
            published.append(publishFile(staged, output, true));
    } catch (...) {
        // Takes back the names already given, so that a failure halfway leaves no piece in the
        // target folder.
        for (const QUrl& url : published)
            removeFile(url);
        throw; // the scratch folder goes with what is left in it
    }
    // Publishing moved every piece out, so the folder is empty and can be removed as a folder. The
    // journal entry is released only after that.
    FileCalls::unlinkAt(AT_FDCWD, scratch.path().constData(), AT_REMOVEDIR);
    scratch.release();
    // All pieces are in the same folder, so one sync covers all their names.
    if (!published.isEmpty()) syncFolderOf(published.first());
    return published;
}

void rotate(const QUrl& source, int degrees, const std::optional<QList<PageRange>>& pages,
            const QUrl& target) {
    // Negative turns are fine: -90 passes. 45 is refused as no quarter turn, and 0, 360 and -720
    // because they would change nothing.
    if (degrees % 90 != 0 || degrees % 360 == 0) throw PdfError::nothingToDo();
    const Document document = open(source);
    pushInherited(*document.pdf);
    const int count = document.pdf->pageCount();
    for (int i = 0; i < count; ++i) {
        if (pages) {
            // A flag rather than a turn per match, so a page in two overlapping ranges is turned
            // once. Ranges count from 1 and `i` from 0; a range beyond the last page matches
            // nothing and is not an error.
            bool inside = false;
            for (const PageRange& r : *pages)
                if (r.contains(int64_t(i) + 1)) inside = true;
            if (!inside) continue;
        }
        if (!document.pdf->setRotation(i, document.pdf->rotation(i) + degrees))
            throw PdfError::unreadable(nameOf(source));
    }
    // Only the document in memory was turned; `target` must be a new name.
    checkedWrite(*document.pdf, target, document.password, document.pageCount, nameOf(source));
}

bool isUnchanged(const QList<PagePlan>& plan, int pageCount) {
    if (plan.size() != pageCount) return false;
    // Full turns count as none, so 360 and -360 leave a page unchanged. Equal sizes alone are not
    // enough, since pages may be swapped or repeated.
    for (int i = 0; i < plan.size(); ++i)
        if (plan[i].source != i || plan[i].turn % 360 != 0) return false;
    return true;
}

void organise(const QUrl& source, const QList<PagePlan>& plan, const QUrl& target) {
    if (plan.isEmpty()) throw PdfError::badRanges(QStringLiteral("A PDF needs at least one page."));
    const Document document = open(source);
    const int n = document.pageCount;
    const QString sourceName = nameOf(source);
    // Checks the whole plan before copying. A page may appear several times or not at all; only
    // its index and quarter turns matter.
    for (const PagePlan& entry : plan)
        if (entry.source < 0 || entry.source >= n || entry.turn % 90 != 0)
            throw PdfError::badRanges(LN("The page plan doesn't fit %1, which has %n page.",
                                         "The page plan doesn't fit %1, which has %n pages.", n)
                                          .arg(quoted(sourceName)));
    // Comes after the check above, so a plan that doesn't fit is reported as such.
    if (isUnchanged(plan, n)) throw PdfError::nothingToDo();

    pushInherited(*document.pdf);
    Pdf rebuilt = emptyDocument();
    for (const PagePlan& entry : plan)
        appendCopy(*rebuilt, *document.pdf, entry.source, sourceName, entry.turn, true);
    // The document's title, author and the like.
    if (!rebuilt->copyInformationFrom(*document.pdf))
        noteIgnoredError("The document's information couldn't be carried over");
    // The plan sets the expected count, not the source: three entries for a document of ten pages
    // must give three pages.
    checkedWrite(*rebuilt, target, document.password, int(plan.size()), sourceName);
}

} // namespace kestrove::PdfTools
