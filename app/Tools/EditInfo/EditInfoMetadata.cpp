/*
 * Reads the descriptive fields of pictures and PDFs and writes them back, choosing the picture or
 * the PDF path by the file's extension. Reading gives an empty Fields when a file can't be opened
 * or understood, so reading never reports a reason. Writing goes through changed(), which turns
 * the old bytes into new ones in memory and throws to refuse. write() puts that result in a new
 * file, while apply() hands the same step to replaceContents(), which swaps the result in and
 * sends the old file to the Trash. No state is kept from one call to the next.
 */
#include "Tools/EditInfo/EditInfoMetadata.h"

#include "FileOps/Documents/HeifMetadata.h"
#include "FileOps/Documents/PictureTags.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/FileReplacement.h"
#include "FileOps/Trash/TrashCan.h"
#include "Support/PdfEditing.h"
#include "Support/PdfInfo.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"

#include <cerrno>
#include <cstring>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::MetadataEditor {

namespace {

// Every file that is left as it was is refused with a sentence naming it.
OperationError Failure(const QString& text) {
    return OperationError::refused(text);
}

// These tails begin with the closing quotation mark because refusal() puts the opening one and the
// file's name before them: for a.png, notWritten becomes “a.png” couldn't be written.
const QString notAPicture = QStringLiteral("” isn't a picture Kestrove can change.");
const QString notWritten = QStringLiteral("” couldn't be written.");
const QString needsReencoding =
    QStringLiteral("”: its info couldn't be changed without re-encoding it, so it was left as it was.");

// A dot in first place starts a hidden name, not an extension: ".png" gives an empty text,
// "a.b.PNG" gives "png". kind() follows the same rule, so the two agree on what a PNG is.
QString extension(const QUrl& url) {
    const QString name = FileUrl::lastComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

// A file read for rewriting: the file opened for replacing, and its bytes.
struct Original {
    // Kept together with the bytes because replaceContents() passes this file's target on to the
    // replacement once the new bytes are ready.
    FileReplacement::Opened file;
    QByteArray data;
};

// Opens without following a final link or waiting on a FIFO; regular files
// up to `limit` bytes only.
bool readOriginal(const QUrl& url, Original& original, int64_t limit) {
    // The result is false at the first step that fails, with no reason given; `original` may be
    // half filled by then, so callers drop it.
    if (!url.isLocalFile()) return false;
    original.file = FileReplacement::Opened::open(FileUrl::path(url));
    if (!original.file.isOpen()) return false;
    const AtomicFile::ReadResult read = original.file.read(limit);
    if (!read.ok()) return false;
    original.data = read.data;
    return true;
}

using Picture = PictureTags::Picture;

std::unique_ptr<Picture> openImage(const QByteArray& data) {
    return PictureTags::openMemory(data);
}

// None means the property is absent or holds no language text. A property stored as plain text
// instead of language alternatives is accepted as well.
std::optional<QString> langAlt(Picture& image, const char* key) {
    const std::optional<PictureTags::XmpValue> value = image.xmp(key);
    if (!value) return std::nullopt;
    if (value->isLangAlt) return value->langAlt ? std::optional(value->langAlt->trimmed()) : std::nullopt;
    return value->text.trimmed();
}

// An absent property gives none, while one that holds only blanks gives an empty list; joined()
// and readPicture() treat both as nothing found.
std::optional<QStringList> array(Picture& image, const char* key) {
    const std::optional<PictureTags::XmpValue> value = image.xmp(key);
    if (!value) return std::nullopt;
    QStringList items;
    for (const QString& item : value->items)
        if (const QString trimmed = item.trimmed(); !trimmed.isEmpty()) items << trimmed;
    return items;
}

std::optional<QString> exifText(Picture& image, const char* key) {
    const std::optional<PictureTags::ExifValue> value = image.exif(key);
    if (!value) return std::nullopt;
    const QString text = value->text.trimmed();
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

QStringList iptcAll(Picture& image, const char* key) {
    QStringList items;
    for (const QString& item : image.iptcTexts(key))
        if (const QString trimmed = item.trimmed(); !trimmed.isEmpty()) items << trimmed;
    return items;
}

// The order of the candidates is their precedence. An empty text counts as missing, so a blank XMP
// title lets the IPTC one through. The list is built before the call, so all the candidates are
// read even when the first one wins.
std::optional<QString> firstOf(std::initializer_list<std::optional<QString>> candidates) {
    for (const auto& candidate : candidates)
        if (candidate && !candidate->isEmpty()) return candidate;
    return std::nullopt;
}

// The author is edited as one text: the creators Ann and Bob read as "Ann, Bob", and applied()
// writes such a text back as a single creator.
std::optional<QString> joined(const std::optional<QStringList>& list) {
    if (!list || list->isEmpty()) return std::nullopt;
    return list->join(QStringLiteral(", "));
}

// Repeated entries are joined rather than cut to the first one: two bylines A and B give "A, B".
std::optional<QString> firstIptc(Picture& image, const char* key) {
    const QStringList all = iptcAll(image, key);
    return all.isEmpty() ? std::nullopt : std::optional(all.join(QStringLiteral(", ")));
}

// XMP wins over IPTC, and IPTC over Exif, for the fields that have an Exif entry here. The values
// of two sources are never merged.
Fields readPicture(const QUrl& url) {
    Original original;
    if (!readOriginal(url, original, sizeLimit)) return {};
    // A HEIF picture's items are read in the plain form Exiv2 finds them in.
    std::unique_ptr<Picture> image = openImage(plainHeif(original.data).value_or(original.data));
    if (!image) return {};
    Picture& picture = *image;
    Fields fields;
    fields.title = firstOf({langAlt(picture, "Xmp.dc.title"), firstIptc(picture, "Iptc.Application2.ObjectName")});
    fields.author = firstOf({joined(array(picture, "Xmp.dc.creator")), firstIptc(picture, "Iptc.Application2.Byline"),
                             exifText(picture, "Exif.Image.Artist")});
    fields.copyright = firstOf({langAlt(picture, "Xmp.dc.rights"), firstIptc(picture, "Iptc.Application2.Copyright"),
                                exifText(picture, "Exif.Image.Copyright")});
    // Keywords are a list, so they can't pass through firstOf(); IPTC is asked only when XMP gave
    // no word. A picture without keywords ends with the field absent, not with an empty list,
    // since common() would count those two as different.
    std::optional<QStringList> words = array(picture, "Xmp.dc.subject");
    if (!words || words->isEmpty()) {
        const QStringList fromIptc = iptcAll(picture, "Iptc.Application2.Keywords");
        words = fromIptc.isEmpty() ? std::nullopt : std::optional(fromIptc);
    }
    fields.keywords = words && !words->isEmpty() ? words : std::nullopt;
    fields.description =
        firstOf({langAlt(picture, "Xmp.dc.description"), firstIptc(picture, "Iptc.Application2.Caption"),
                 exifText(picture, "Exif.Image.ImageDescription")});
    return fields;
}

// Drops a PNG's textual chunks that hold the same things as the fields
// (Title, Author, Copyright, Description, Comment), so that no stale copy
// stays behind. None when the bytes aren't a well-formed PNG.
std::optional<QByteArray> withoutPngTextFields(const QByteArray& png) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature)) return std::nullopt;
    static const QList<QByteArray> dropped = {"Title", "Author", "Copyright", "Description", "Comment"};
    QByteArray out = signature;
    qsizetype at = signature.size();
    while (at < png.size()) {
        // A chunk is a length (4 bytes), a type (4), the data and a checksum (4), so 12 bytes
        // surround the data. Fewer than that at the end means a chunk cut short.
        if (png.size() - at < 12) return std::nullopt;
        const auto* bytes = reinterpret_cast<const uchar*>(png.constData() + at);
        // The length is big-endian. The bytes are widened before shifting, so a first byte of 0x80
        // or more can't overflow an int.
        const quint64 length = (quint64(bytes[0]) << 24) | (quint64(bytes[1]) << 16) | (quint64(bytes[2]) << 8) | bytes[3];
        // The check above keeps this subtraction from going below zero, and this one keeps the
        // copies below inside the file. With 20 bytes left, a length of 8 passes and 9 is refused.
        if (length > quint64(png.size() - at - 12)) return std::nullopt;
        const QByteArray type = png.mid(at + 4, 4);
        const qsizetype whole = qsizetype(length) + 12;
        bool keep = true;
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            const QByteArray data = png.mid(at + 8, qsizetype(length));
            // In all three text types the keyword runs up to the first zero byte; without one, the
            // whole data is compared. The comparison is exact, so a keyword "title" in lower case
            // is kept.
            const qsizetype end = data.indexOf('\0');
            keep = !dropped.contains(end < 0 ? data : data.left(end));
        }
        // A kept chunk is copied whole with its checksum, so nothing has to be computed again.
        if (keep) out += png.mid(at, whole);
        at += whole;
        // Bytes that follow the end chunk are not copied.
        if (type == "IEND") break;
    }
    return out;
}

// Sets the fields on the picture; false when one couldn't be.
bool applied(Picture& image, const Fields& fields, bool png) {
    // Sets the Exif entry to the text; none when it is empty.
    auto setExif = [&](const char* key, const QString& text) {
        // The old entry is erased first in either case, so an empty text stops after the erasing,
        // and that is how a field is removed.
        return image.eraseExif(key) && (text.isEmpty() || image.setExifText(key, text));
    };
    // Each step runs only while `done` is still true. After a failure the picture in memory may be
    // half changed; rewritten() then returns none and its bytes are never asked for.
    bool done = true;
    // A PNG keeps its information in XMP alone: its old IPTC block goes.
    // Elsewhere the IPTC copy of a field written here would go stale: it goes.
    if (png) done = done && image.clearIptc();
    // Title and keywords have no Exif entry here, and readPicture() looks for none either. A new
    // mirror entry has to be added on both sides, or an old value could come back when the XMP one
    // is removed.
    if (fields.title) {
        done = done && image.setXmpLangAlt("Xmp.dc.title", *fields.title) &&
               image.eraseIptc("Iptc.Application2.ObjectName");
    }
    if (fields.author) {
        // An empty author becomes an empty list, not a list holding one empty name.
        done = done &&
               image.setXmpList("Xmp.dc.creator", true,
                                fields.author->isEmpty() ? QStringList() : QStringList{*fields.author}) &&
               setExif("Exif.Image.Artist", *fields.author) && image.eraseIptc("Iptc.Application2.Byline");
    }
    if (fields.copyright) {
        done = done && image.setXmpLangAlt("Xmp.dc.rights", *fields.copyright) &&
               setExif("Exif.Image.Copyright", *fields.copyright) && image.eraseIptc("Iptc.Application2.Copyright");
    }
    if (fields.keywords) {
        done = done && image.setXmpList("Xmp.dc.subject", false, *fields.keywords) &&
               image.eraseIptc("Iptc.Application2.Keywords");
    }
    if (fields.description) {
        done = done && image.setXmpLangAlt("Xmp.dc.description", *fields.description) &&
               setExif("Exif.Image.ImageDescription", *fields.description) &&
               image.eraseIptc("Iptc.Application2.Caption");
    }
    return done;
}

// The picture's bytes with the fields written, or none when they can't be
// written without encoding the picture again. A HEIF picture's metadata
// items are written anew beside its picture, which stays as it was.
std::optional<QByteArray> rewritten(Picture& image, const Fields& fields, bool png, const QByteArray& original) {
    // Nothing is produced from a picture on which a field couldn't be set. `original` must be the
    // bytes the picture was opened from, which for HEIF is the plain form that changedPicture()
    // passes.
    if (!applied(image, fields, png)) return std::nullopt;
    if (HeifMetadata::isHeif(original)) {
        QString why;
        // Only the Exif block and the XMP packet are handed to the container.
        std::optional<QByteArray> data =
            HeifMetadata::withMetadata(original, image.exifBlock(), image.xmpPacket(), &why);
        if (!data) qWarning("A HEIF picture's metadata couldn't be written: %s", qPrintable(why));
        return data;
    }
    // The PNG text chunks are dropped from the finished bytes, after the fields are in. If those
    // bytes can't be walked as a PNG the result is none, and the file is refused.
    std::optional<QByteArray> data = image.written();
    if (data && png) data = withoutPngTextFields(*data);
    return data;
}

Fields readPdf(const QUrl& url) {
    Original original;
    if (!readOriginal(url, original, sizeLimit)) return {};
    // Without a stored password an empty one is tried.
    PdfInfo::Opened opened = PdfInfo::read(original.data, PdfInfo::passwordFor(url).value_or(QByteArray()));
    // A stored password that no longer fits: the document may still open without one.
    if (opened.problem == PdfInfo::Problem::locked) opened = PdfInfo::read(original.data);
    if (!opened.info) return {};
    Fields fields;
    fields.title = opened.info->title;
    fields.author = opened.info->author;
    // The document holds its keywords as one text, split here by the same rules as typed ones. A
    // text such as " , " yields no word and leaves the field absent.
    if (opened.info->keywords)
        if (const QStringList words = keywords(*opened.info->keywords); !words.isEmpty()) fields.keywords = words;
    fields.description = opened.info->subject;
    return fields;
}

} // namespace

// Bytes that aren't HEIF come back unchanged, so callers needn't test the format first.
std::optional<QByteArray> plainHeif(const QByteArray& data) {
    if (!HeifMetadata::isHeif(data)) return data;
    QString why;
    std::optional<QByteArray> plain = HeifMetadata::plain(data, &why);
    if (!plain) qWarning("A HEIF picture's items couldn't be read: %s", qPrintable(why));
    return plain;
}

// Ask this before the fields are set: an author written into the Exif by applied() could fill the
// block and hide that the old Exif was not read.
bool losesHeifExif(const QByteArray& data, Picture& image) {
    return HeifMetadata::isHeif(data) && HeifMetadata::hasExifItem(data) && image.exifBlock().isEmpty();
}

namespace {

QByteArray changedPicture(const QUrl& url, const QByteArray& original, const Fields& fields) {
    // A HEIF picture is read in the plain form Exiv2 finds its items in.
    const std::optional<QByteArray> plain = plainHeif(original);
    if (!plain) throw Failure(refusal(url, needsReencoding));
    const QByteArray& data = *plain;
    std::unique_ptr<Picture> image = openImage(data);
    // This test comes before the next one because a missing reader also leaves the image null; the
    // user would otherwise be told that a good picture isn't one.
    if (!image && !PictureTags::reader()) throw Failure(PictureTags::missingReason());
    if (!image) throw Failure(refusal(url, notAPicture));
    // Both conditions are checked while the picture is still as it was read, and ahead of the
    // rewriting.
    if (!canWrite(url) || losesHeifExif(data, *image)) throw Failure(refusal(url, needsReencoding));
    const std::optional<QByteArray> changed = rewritten(*image, fields, extension(url) == u"png", data);
    if (!changed) throw Failure(refusal(url, needsReencoding));
    return *changed;
}

QByteArray changedPdf(const QUrl& url, const QByteArray& data, const Fields& fields) {
    PdfInfo::Changes changes;
    changes.title = fields.title;
    changes.author = fields.author;
    changes.subject = fields.description;
    changes.keywords = fields.keywords;
    const PdfInfo::Rewritten result =
        PdfInfo::rewrite(data, changes, PdfInfo::passwordFor(url).value_or(QByteArray()));
    if (result.document) return *result.document;
    // A result with neither a document nor a problem counts as failed. That case leaves the switch
    // and ends in the general sentence below.
    switch (result.problem.value_or(PdfInfo::Problem::failed)) {
    case PdfInfo::Problem::unreadable:
        throw Failure(refusal(url, QStringLiteral("” couldn't be read as a PDF or picture.")));
    case PdfInfo::Problem::locked:
        throw Failure(
            refusal(url, QStringLiteral("” is protected with a password, and the right password wasn't given.")));
    case PdfInfo::Problem::unavailable:
        throw Failure(PdfEditing::missingReason());
    case PdfInfo::Problem::failed:
        break;
    }
    throw Failure(refusal(url, notWritten));
}

// The file's new bytes with the fields written; throws to refuse.
QByteArray changed(const QUrl& url, const QByteArray& data, const Fields& fields) {
    // The name decides here, not the contents: a picture named a.pdf takes the PDF path and is
    // refused there if it can't be read as one.
    if (kind(url) == Kind::pdf) return changedPdf(url, data, fields);
    return changedPicture(url, data, fields);
}

// Called before the file is opened, so these two refusals cost no disk access.
void checkWritable(const QUrl& url, const Fields& fields) {
    if (fields.isEmpty()) throw Failure(QStringLiteral("There was nothing to do."));
    if (!kind(url)) throw Failure(refusal(url, QStringLiteral("” isn't a picture or PDF, so it has no info to edit here.")));
}

QString unreadableText(const QUrl& url) {
    return kind(url) == Kind::pdf ? QStringLiteral("” couldn't be read as a PDF or picture.") : notAPicture;
}

} // namespace

QString refusal(const QUrl& url, const QString& tail) {
    return QStringLiteral("“") + FileUrl::lastComponent(url) + tail;
}

// Only the last extension counts: "scan.pdf.png" is a picture, and "pdf" or ".pdf" alone has no
// kind.
std::optional<Kind> kind(const QUrl& url) {
    const QString name = FileUrl::lastComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return std::nullopt;
    const QString extension = name.mid(dot + 1).toLower();
    if (extension == u"pdf") return Kind::pdf;
    static const QStringList pictures = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff"};
    if (pictures.contains(extension)) return Kind::picture;
    return std::nullopt;
}

bool canWrite(const QUrl& url) {
    const std::optional<Kind> found = kind(url);
    if (found == Kind::pdf) return true;
    return found == Kind::picture;
}

Fields read(const QUrl& url) {
    // A name of no known kind, such as notes.txt, is sent to the picture case, where the second
    // call of kind() turns it into empty fields.
    switch (kind(url).value_or(Kind::picture)) {
    case Kind::pdf:
        return readPdf(url);
    case Kind::picture:
        return kind(url) ? readPicture(url) : Fields{};
    }
    return {};
}

// Every file is compared with the first, which is enough to find a difference. Titles A, A and B
// give an absent title and "title" in the set. A single file gives its own fields and an empty
// set.
std::pair<Fields, QSet<QString>> common(const QList<Fields>& all) {
    if (all.isEmpty()) return {};
    Fields merged = all.first();
    QSet<QString> mixed;
    auto check = [&](auto member, const char* name) {
        // One difference settles the field, so the search stops there. An absent value and a
        // present but empty one count as different.
        for (const Fields& fields : all)
            if (fields.*member != all.first().*member) {
                (merged.*member).reset();
                mixed.insert(QString::fromLatin1(name));
                return;
            }
    };
    // EditInfoModel turns these names back into its own fields, so they must stay equal to the
    // texts of its toString().
    check(&Fields::title, "title");
    check(&Fields::author, "author");
    check(&Fields::copyright, "copyright");
    check(&Fields::keywords, "keywords");
    check(&Fields::description, "description");
    return {merged, mixed};
}

// The first spelling and the order of typing are kept: "Sea, sun; sea" gives Sea and sun.
QStringList keywords(const QString& text) {
    QStringList result;
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    for (const QString& piece : text.split(separators)) {
        // Blanks only: line ends already split the text.
        const QString word = piece.trimmed();
        if (word.isEmpty()) continue;
        bool seen = false;
        for (const QString& earlier : std::as_const(result))
            if (earlier.compare(word, Qt::CaseInsensitive) == 0) seen = true;
        if (!seen) result << word;
    }
    return result;
}

void write(const QUrl& source, const Fields& fields, const QUrl& destination) {
    checkWritable(source, fields);
    Original original;
    if (!readOriginal(source, original, sizeLimit)) throw Failure(refusal(source, unreadableText(source)));
    const QByteArray data = changed(source, original.data, fields);
    // The destination is created only once the new bytes are complete, so a refusal by changed()
    // leaves nothing there.
    NewFile out = NewFile::create(FileUrl::path(destination));
    if (!out.isOpen() || !out.write(data) || !out.finish()) throw Failure(refusal(source, notWritten));
}

void apply(const Fields& fields, const QUrl& url, OperationRecord& record, const TrashCan& trash) {
    checkWritable(url, fields);
    // No dates are passed, so the new file keeps the old one's. The lambda borrows its arguments,
    // which is fine because replaceContents() uses it before returning.
    replaceContents(
        url, [&](const QByteArray& data) { return changed(url, data, fields); }, record, trash, std::nullopt,
        unreadableText(url));
}

void replaceContents(const QUrl& url, const std::function<QByteArray(const QByteArray&)>& change,
                     OperationRecord& record, const TrashCan& trash, std::optional<Date> dates,
                     const QString& unreadable) {
    Original original;
    if (!readOriginal(url, original, sizeLimit)) throw Failure(refusal(url, unreadable));
    // The change runs in memory before anything is written; when it throws, the file and the
    // record haven't been touched.
    const QByteArray data = change(original.data);

    // Written beside the old file with its owner, mode, extended attributes
    // and dates (or the ones asked for; Linux sets no creation date); the old
    // file goes to the Trash under its own name while the name still holds
    // it, and the new one takes the name.
    FileReplacement::Options options;
    options.dates = dates;
    try {
        FileReplacement::replaceTrashingOld(url, original.file.target(), data, record, trash, options);
    } catch (const OperationError& error) {
        // This handler has to stand before the one for Error: only here is the error number looked
        // at, to tell a file saved meanwhile from other failures.
        qWarning("The changed file couldn't take the original's place: %s", qPrintable(error.description()));
        // Another program saved the file meanwhile: its version stays, and the sentence says so.
        if (error.errorNumber() == EBUSY) throw Failure(error.description());
        throw Failure(refusal(url, QStringLiteral("” couldn't be written: ") + error.description()));
    } catch (const Error& error) {
        qWarning("The changed file couldn't take the original's place: %s", qPrintable(error.description()));
        throw Failure(refusal(url, QStringLiteral("” couldn't be written: ") + error.description()));
    }
}

} // namespace kestrove::MetadataEditor
