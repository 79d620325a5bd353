/*
 * Parses the box tree of a HEIF file held in memory and builds a copy with other metadata items or
 * plainer item locations. The helpers turn bytes into boxes, locations and item infos and back,
 * and throw Refused at the first thing they can't account for; rewrite() and hasExifItem() catch
 * it, so it doesn't reach callers. Both withMetadata() and plain() go through rewrite(), which
 * settles sizes before offsets: the meta box's new length decides how far the data behind it
 * moves, and the offsets written inside that box depend on this move.
 */
#include "FileOps/Documents/HeifMetadata.h"

#include <QList>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestrove::HeifMetadata {

namespace {

// A box of the container: where it starts, its header's and its whole size.
struct Box {
    QByteArray type;
    qsizetype start = 0;
    // Four bytes of size and four of type; boxesIn() raises it to 16 for a 64-bit size and adds 16
    // more for a "uuid" box.
    qsizetype header = 8;
    qsizetype size = 0;
    bool toEnd = false; // its size was 0: it runs to the end of what holds it
    qsizetype bodyStart() const { return start + header; }
    qsizetype end() const { return start + size; }
};

// Thrown by the parsing helpers and by rewrite(), whose catch hands `why` to the caller as the
// reason.
struct Refused {
    QString why;
};

// Reads a big-endian number, so the bytes 00 00 01 2C give 300. A width of 0 gives 0 without
// touching the data, which lets readLocations() read absent fields like the others. The bound is
// the whole file, not the box being read, so callers check the box's own end themselves.
uint64_t readUnsigned(const QByteArray& data, qsizetype at, int bytes) {
    if (bytes == 0) return 0;
    if (at < 0 || at + bytes > data.size()) throw Refused{QStringLiteral("a box runs past the end of the file")};
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uint8_t(data[at + i]);
    return value;
}

// Appends the low `bytes` bytes, highest first: 300 in two bytes is 01 2C. Higher bits are dropped
// without notice, so the caller must pick a width that holds the value; a width of 0 appends
// nothing.
void writeUnsigned(QByteArray& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// The boxes between `from` and `to`.
QList<Box> boxesIn(const QByteArray& data, qsizetype from, qsizetype to) {
    QList<Box> boxes;
    qsizetype at = from;
    while (at < to) {
        // Even the smallest box header takes 8 bytes, so a shorter remainder is refused rather
        // than skipped as padding.
        if (to - at < 8) throw Refused{QStringLiteral("the file ends inside a box")};
        Box box;
        box.start = at;
        const uint64_t size = readUnsigned(data, at, 4);
        box.type = data.mid(at + 4, 4);
        // A size of 1 means the real size follows the type as 64 bits, and a size of 0 means the
        // box fills the rest of its holder. Other sizes count the header too, so less than 8 can't
        // be right.
        if (size == 1) {
            const uint64_t large = readUnsigned(data, at + 8, 8);
            box.header = 16;
            if (large < 16 || large > uint64_t(to - at)) throw Refused{QStringLiteral("a box has a wrong size")};
            box.size = qsizetype(large);
        } else if (size == 0) {
            box.size = to - at;
            box.toEnd = true;
        } else {
            if (size < 8 || size > uint64_t(to - at)) throw Refused{QStringLiteral("a box has a wrong size")};
            box.size = qsizetype(size);
        }
        // A "uuid" box carries a 16-byte extended type after its header, which must not be taken
        // for its body.
        if (box.type == "uuid") box.header += 16;
        if (box.header > box.size) throw Refused{QStringLiteral("a box has a wrong size")};
        boxes.append(box);
        // The checks above leave a size of at least 8, so `at` moves forward on each pass and the
        // loop ends; it also can't step beyond `to`.
        at += box.size;
    }
    return boxes;
}

// The size field counts its own 8 header bytes: a body of 300 bytes gives a box of 308. It is
// written in 32 bits, so the body has to stay below 4 GB.
QByteArray boxOf(const QByteArray& type, const QByteArray& body) {
    QByteArray out;
    writeUnsigned(out, uint64_t(body.size()) + 8, 4);
    out += type;
    out += body;
    return out;
}

// Puts one version byte and three flag bytes ahead of the body, the same four bytes that the
// readers here skip with `+ 4` after bodyStart().
QByteArray fullBoxOf(const QByteArray& type, int version, uint32_t flags, const QByteArray& body) {
    QByteArray inner;
    writeUnsigned(inner, uint64_t(version), 1);
    writeUnsigned(inner, flags, 3);
    return boxOf(type, inner + body);
}

// One item's location (iloc).
struct Extent {
    uint64_t index = 0;
    uint64_t offset = 0; // base offset already added
    uint64_t length = 0;
};
struct Location {
    uint32_t item = 0;
    int method = 0; // 0 file, 1 idat, 2 item
    int dataReference = 0;
    QList<Extent> extents;
};
struct Locations {
    int version = 0;
    // Stays 0 for version 0, which has no extent index; the writer then emits no bytes for it.
    int indexSize = 0;
    QList<Location> items;
};

// Walks the table with a running position, as the widths of its fields are stated in its own first
// bytes. Base offsets are folded into the extents, so the rest of the code deals with one absolute
// number per extent.
Locations readLocations(const QByteArray& data, const Box& box) {
    qsizetype at = box.bodyStart();
    Locations read;
    read.version = int(readUnsigned(data, at, 1));
    if (read.version > 2) throw Refused{QStringLiteral("its item locations are of an unknown version")};
    at += 4;
    const int sizes = int(readUnsigned(data, at, 1));
    const int more = int(readUnsigned(data, at + 1, 1));
    at += 2;
    // Each half byte is a width in bytes: 0x44 means four-byte offsets and four-byte lengths, and
    // a following 0x80 means eight-byte base offsets.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
    read.indexSize = read.version >= 1 ? (more & 15) : 0;
    for (const int s : {offsetSize, lengthSize, baseSize, read.indexSize})
        if (s != 0 && s != 4 && s != 8) throw Refused{QStringLiteral("its item locations have a wrong field size")};
    const int idSize = read.version < 2 ? 2 : 4;
    // Versions below 2 store the item count and ids in two bytes, version 2 in four. An overstated
    // count ends in a Refused from readUnsigned() once the file runs out.
    const uint64_t count = readUnsigned(data, at, idSize);
    at += idSize;
    for (uint64_t i = 0; i < count; ++i) {
        Location location;
        location.item = uint32_t(readUnsigned(data, at, idSize));
        at += idSize;
        if (read.version >= 1) {
            // The method is in the low four bits of this two-byte field; the upper twelve are
            // masked off and come out as 0 when written again.
            location.method = int(readUnsigned(data, at, 2) & 15);
            at += 2;
        }
        location.dataReference = int(readUnsigned(data, at, 2));
        at += 2;
        const uint64_t base = readUnsigned(data, at, baseSize);
        at += baseSize;
        const uint64_t extents = readUnsigned(data, at, 2);
        at += 2;
        for (uint64_t e = 0; e < extents; ++e) {
            Extent extent;
            extent.index = readUnsigned(data, at, read.indexSize);
            at += read.indexSize;
            // With a base of 1000 and a stored offset of 24 the extent holds 1024.
            extent.offset = base + readUnsigned(data, at, offsetSize);
            at += offsetSize;
            extent.length = readUnsigned(data, at, lengthSize);
            at += lengthSize;
            location.extents.append(extent);
        }
        read.items.append(location);
    }
    // The reads above are held to the file's end alone, so this is where a table that ran into the
    // next box is caught.
    if (at > box.end()) throw Refused{QStringLiteral("its item locations run past their box")};
    return read;
}

// Written with offsets and lengths of `fieldSize` (4 or 8) bytes and no base
// offset: the plain form other readers (Exiv2) expect.
QByteArray writeLocations(const Locations& locations, int fieldSize) {
    // Ids above 65535 don't fit the two-byte fields of versions 0 and 1, so one such item moves
    // the whole table to version 2. The length of the result depends on the version, the field
    // size and the number of items and extents, never on the offsets' values; rewrite() relies on
    // that when it measures first and fills in offsets later.
    int version = locations.version;
    for (const Location& location : locations.items)
        if (location.item > 0xffff) version = 2;
    QByteArray body;
    // One byte holds both widths: 0x44 for four-byte fields, 0x88 for eight-byte ones.
    writeUnsigned(body, uint64_t((fieldSize << 4) | fieldSize), 1);
    writeUnsigned(body, version >= 1 ? locations.indexSize : 0, 1); // no base offset
    const int idSize = version < 2 ? 2 : 4;
    writeUnsigned(body, uint64_t(locations.items.size()), idSize);
    for (const Location& location : locations.items) {
        writeUnsigned(body, location.item, idSize);
        if (version >= 1) writeUnsigned(body, uint64_t(location.method), 2);
        writeUnsigned(body, uint64_t(location.dataReference), 2);
        writeUnsigned(body, uint64_t(location.extents.size()), 2);
        for (const Extent& extent : location.extents) {
            if (version >= 1) writeUnsigned(body, extent.index, locations.indexSize);
            writeUnsigned(body, extent.offset, fieldSize);
            writeUnsigned(body, extent.length, fieldSize);
        }
    }
    return fullBoxOf("iloc", version, 0, body);
}

// One item's information (infe): its id and type, and the content type of a "mime" item.
struct ItemInfo {
    uint32_t item = 0;
    QByteArray type;
    QByteArray contentType;
};

// Besides the parsed entries, hands back each "infe" box byte for byte in `raw`, in the same
// order, so that rewrite() can copy existing entries without having to understand all their
// fields. `raw` is appended to and must not be null.
QList<ItemInfo> readItemInfos(const QByteArray& data, const Box& box, QList<QByteArray>* raw) {
    qsizetype at = box.bodyStart();
    const int version = int(readUnsigned(data, at, 1));
    at += 4;
    const int countSize = version == 0 ? 2 : 4;
    const uint64_t count = readUnsigned(data, at, countSize);
    at += countSize;
    const QList<Box> entries = boxesIn(data, at, box.end());
    // The stated count and the boxes found must agree, since rewrite() derives the new count from
    // the number of boxes.
    if (uint64_t(entries.size()) != count) throw Refused{QStringLiteral("its item information doesn't add up")};
    QList<ItemInfo> infos;
    for (const Box& entry : entries) {
        if (entry.type != "infe") throw Refused{QStringLiteral("its item information holds an unknown box")};
        qsizetype p = entry.bodyStart();
        const int v = int(readUnsigned(data, p, 1));
        p += 4;
        // Entries before version 2 carry no four-letter item type, so there would be nothing to
        // tell an Exif item by.
        if (v < 2) throw Refused{QStringLiteral("its item information is of an old version")};
        ItemInfo info;
        const int idSize = v == 2 ? 2 : 4;
        info.item = uint32_t(readUnsigned(data, p, idSize));
        p += idSize + 2; // protection index
        info.type = data.mid(p, 4);
        p += 4;
        const qsizetype nameEnd = data.indexOf('\0', p);
        // The search runs on through the whole file, so a terminator found beyond this entry
        // counts as missing.
        if (nameEnd < 0 || nameEnd >= entry.end()) throw Refused{QStringLiteral("an item's name isn't ended")};
        p = nameEnd + 1;
        // When nothing follows the name the content type stays empty, and isXmp() won't match the
        // item.
        if (info.type == "mime" && p < entry.end()) {
            const qsizetype typeEnd = data.indexOf('\0', p);
            if (typeEnd < 0 || typeEnd >= entry.end()) throw Refused{QStringLiteral("an item's type isn't ended")};
            info.contentType = data.mid(p, typeEnd - p);
        }
        infos.append(info);
        raw->append(data.mid(entry.start, entry.size));
    }
    return infos;
}

// Version 2 has a two-byte id and version 3 a four-byte one, so item 70000 gets version 3. An
// "Exif" item named "Exif" with id 6 has a body of 2 + 2 + 4 + 5 = 13 bytes and makes a box of 25.
QByteArray newItemInfo(uint32_t item, const QByteArray& type, const QByteArray& name, const QByteArray& contentType) {
    QByteArray body;
    const int version = item > 0xffff ? 3 : 2;
    writeUnsigned(body, item, version == 2 ? 2 : 4);
    writeUnsigned(body, 0, 2);
    body += type;
    body += name;
    // Appended as a single char: as a string literal it would end at once and add nothing.
    body += '\0';
    if (type == "mime") {
        body += contentType;
        body += '\0';
    }
    return fullBoxOf("infe", version, 0, body);
}

bool isXmp(const ItemInfo& info) {
    // Both parts count, because "mime" items may hold other content; the content type is compared
    // exactly, case included.
    return info.type == "mime" && info.contentType == "application/rdf+xml";
}

} // namespace

bool isHeif(const QByteArray& head) {
    // Bytes 4 to 7 name the first box and bytes 8 to 11 its major brand, so 12 bytes are enough.
    // The compatible brands that follow aren't looked at.
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    static const QList<QByteArray> brands = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};
    return brands.contains(head.mid(8, 4));
}

namespace {

// Parses and checks the container, chooses or creates the items, builds the new boxes, measures
// them, then sets the offsets and joins the pieces. `always` decides what happens with nothing to
// write: false returns the file as it came, true still writes the locations anew. A refusal
// anywhere gives none, never a half-changed file.
std::optional<QByteArray> rewrite(const QByteArray& file, const std::optional<QByteArray>& exif,
                                  const std::optional<QByteArray>& xmp, bool always, QString* why) {
    try {
        if (!isHeif(file)) throw Refused{QStringLiteral("it isn't a HEIF picture")};
        const QList<Box> top = boxesIn(file, 0, file.size());
        const Box* meta = nullptr;
        for (const Box& box : top)
            if (box.type == "meta") {
                if (meta) throw Refused{QStringLiteral("it has two meta boxes")};
                meta = &box;
            }
        if (!meta) throw Refused{QStringLiteral("it has no meta box")};
        // The meta box has a version and flags before its child boxes, hence the 4 bytes skipped.
        const QList<Box> parts = boxesIn(file, meta->bodyStart() + 4, meta->end());
        // These point into `parts`, as `meta` points into `top`; both lists are const, so the
        // pointers hold until the end.
        const Box *pitm = nullptr, *iloc = nullptr, *iinf = nullptr, *iref = nullptr;
        for (const Box& box : parts) {
            const Box** slot = box.type == "pitm"   ? &pitm
                               : box.type == "iloc" ? &iloc
                               : box.type == "iinf" ? &iinf
                               : box.type == "iref" ? &iref
                                                    : nullptr;
            if (!slot) continue;
            if (*slot) throw Refused{QStringLiteral("its meta box holds a box twice")};
            *slot = &box;
        }
        if (!pitm || !iloc || !iinf) throw Refused{QStringLiteral("its meta box lacks the items' boxes")};
        const int pitmVersion = int(readUnsigned(file, pitm->bodyStart(), 1));
        const uint32_t primary = uint32_t(readUnsigned(file, pitm->bodyStart() + 4, pitmVersion == 0 ? 2 : 4));

        Locations locations = readLocations(file, *iloc);
        QList<QByteArray> rawInfos;
        const QList<ItemInfo> infos = readItemInfos(file, *iinf, &rawInfos);
        const int iinfVersion = int(readUnsigned(file, iinf->bodyStart(), 1));
        // New ids are counted up from the highest id found in either table, so they clash with
        // neither: after 5, a new Exif item gets 6 and a new XMP item 7.
        uint32_t highest = 0;
        for (const ItemInfo& info : infos)
            highest = std::max(highest, info.item);
        for (const Location& location : locations.items)
            highest = std::max(highest, location.item);
        // Every location in the file must lie outside the meta box, so that it can be moved.
        for (const Location& location : locations.items)
            if (location.method == 0)
                for (const Extent& extent : location.extents)
                    if (extent.offset < uint64_t(meta->end()) && extent.offset + extent.length > uint64_t(meta->start))
                        throw Refused{QStringLiteral("an item lies inside the meta box")};

        // The items to write: the one already there, else a new one.
        struct Writing {
            QByteArray payload;
            uint32_t item = 0;
            bool isNew = false;
        };
        QList<Writing> writing;
        QByteArray newInfos;
        QList<uint32_t> newItems;
        const auto take = [&](const std::optional<QByteArray>& data, bool isExif) {
            // None and empty both mean "leave it alone", so an item can't be removed this way.
            if (!data || data->isEmpty()) return;
            Writing w;
            if (isExif) {
                writeUnsigned(w.payload, 0, 4); // the TIFF header follows at once
                w.payload += *data;
            } else {
                w.payload = *data;
            }
            for (const ItemInfo& info : infos)
                if (isExif ? info.type == "Exif" : isXmp(info)) {
                    // With two candidates there is no telling which one readers use, so the file
                    // is refused instead of changing one of them.
                    if (w.item) throw Refused{QStringLiteral("it has two items of the same metadata")};
                    w.item = info.item;
                }
            if (!w.item) {
                w.item = ++highest;
                w.isNew = true;
                // Listed for the references written below; an item that was already there keeps
                // those it has.
                newItems.append(w.item);
                newInfos += isExif ? newItemInfo(w.item, "Exif", "Exif", {})
                                   : newItemInfo(w.item, "mime", "XMP", "application/rdf+xml");
            }
            writing.append(w);
        };
        take(exif, true);
        take(xmp, false);
        if (writing.isEmpty() && !always) return file;

        // The new item information.
        QByteArray infoBody;
        // Version 0 counts entries in two bytes, so a total above 65535 needs version 1 and its
        // four-byte count.
        const int infoVersion = iinfVersion == 0 && rawInfos.size() + newItems.size() > 0xffff ? 1 : iinfVersion;
        writeUnsigned(infoBody, uint64_t(rawInfos.size() + newItems.size()), infoVersion == 0 ? 2 : 4);
        for (const QByteArray& raw : rawInfos)
            infoBody += raw;
        infoBody += newInfos;
        const QByteArray newIinf = fullBoxOf("iinf", infoVersion, 0, infoBody);

        // The new references: each new item describes the primary picture.
        QByteArray newIref;
        if (!newItems.isEmpty()) {
            int version = iref ? int(readUnsigned(file, iref->bodyStart(), 1)) : 0;
            const bool wide = version == 1 || highest > 0xffff || primary > 0xffff;
            // The ids in a version 0 box are two bytes wide and its references are copied as they
            // are, so a wider id can't be added to it.
            if (iref && version == 0 && wide) throw Refused{QStringLiteral("its item references are too narrow")};
            if (!iref) version = wide ? 1 : 0;
            const int idSize = version == 0 ? 2 : 4;
            QByteArray references = iref ? file.mid(iref->bodyStart() + 4, iref->end() - iref->bodyStart() - 4)
                                         : QByteArray();
            for (const uint32_t item : newItems) {
                // One reference from the new item to the primary picture: with two-byte ids the
                // box takes 8 + 2 + 2 + 2 = 14 bytes.
                QByteArray body;
                writeUnsigned(body, item, idSize);
                writeUnsigned(body, 1, 2);
                writeUnsigned(body, primary, idSize);
                references += boxOf("cdsc", body);
            }
            newIref = fullBoxOf("iref", version, 0, references);
        }

        // The meta box's size once written: the locations' box's size is
        // known before the offsets are.
        for (const Writing& w : writing) {
            Location* found = nullptr;
            for (Location& location : locations.items)
                if (location.item == w.item) found = &location;
            if (!found) {
                // Appending may move the list's storage, so `found` is taken afterwards and used
                // before the next append.
                locations.items.append(Location{w.item, 0, 0, {}});
                found = &locations.items.last();
            }
            found->method = 0;
            found->dataReference = 0;
            // The offset 0 is a placeholder until the meta box's size is known. The number of
            // extents must be final here, as it decides how long the table gets; an old item's
            // several extents become one.
            found->extents = {Extent{0, 0, uint64_t(w.payload.size())}};
        }
        if (locations.version == 0)
            for (const Location& location : locations.items)
                if (location.method != 0) throw Refused{QStringLiteral("its item locations can't say where items are")};
        // Four-byte fields while the grown file stays below 4 GB.
        qsizetype payloads = 0;
        for (const Writing& w : writing)
            payloads += w.payload.size();
        // An upper estimate: 65536 bytes and 64 per item leave room for the tables' growth, which
        // isn't known yet because it depends on the field size chosen here.
        const uint64_t largest = uint64_t(file.size()) + uint64_t(payloads) + uint64_t(newInfos.size()) +
                                 uint64_t(newIref.size()) + 65536 + uint64_t(locations.items.size()) * 64;
        const int fieldSize = largest < std::numeric_limits<uint32_t>::max() ? 4 : 8;
        const qsizetype newIlocSize = writeLocations(locations, fieldSize).size();
        qsizetype newMetaSize = meta->header + 4;
        for (const Box& box : parts) {
            if (box.type == "iloc")
                newMetaSize += newIlocSize;
            else if (box.type == "iinf")
                newMetaSize += newIinf.size();
            else if (box.type == "iref")
                newMetaSize += newIref.isEmpty() ? box.size : newIref.size();
            else
                newMetaSize += box.size;
        }
        // With no such box among the parts, the new one is added behind them, here in the sum and
        // below in the bytes.
        if (!iref) newMetaSize += newIref.size();
        // The new header is written with a 32-bit size, so a meta box that used the 16-byte header
        // is refused along with one that has outgrown the field.
        if (meta->header != 8 || newMetaSize > qsizetype(std::numeric_limits<uint32_t>::max()))
            throw Refused{QStringLiteral("its meta box is too large")};
        // Signed, since the box can shrink too, for instance when dropping base offsets makes the
        // table shorter. A meta box going from 400 to 460 bytes gives 60.
        const int64_t moved = int64_t(newMetaSize) - int64_t(meta->size);

        // Where the new items' bytes go: a media-data box after everything else.
        const qsizetype tailStart = file.size() + moved;
        // The payloads start after the new box's 8-byte header: a file of 1000 bytes with a move
        // of 60 puts the box at 1060 and the first payload at 1068.
        qsizetype at = tailStart + 8;
        QByteArray tail;
        for (const Writing& w : writing) {
            for (Location& location : locations.items)
                if (location.item == w.item) location.extents = {Extent{0, uint64_t(at), uint64_t(w.payload.size())}};
            tail += w.payload;
            at += w.payload.size();
        }
        // Every other item in the file after the meta box moves with it.
        for (Location& location : locations.items) {
            bool written = false;
            for (const Writing& w : writing)
                written = written || w.item == location.item;
            // Items just written already have their final offsets, and methods 1 and 2 count from
            // an idat box or another item, not from the file's start.
            if (written || location.method != 0) continue;
            // Extents before the meta box stay put. With the meta box at 24 to 424 and a move of
            // 60, an extent at 424 goes to 484.
            for (Extent& extent : location.extents)
                if (extent.offset >= uint64_t(meta->end())) extent.offset = uint64_t(int64_t(extent.offset) + moved);
        }

        QByteArray newMeta;
        writeUnsigned(newMeta, uint64_t(newMetaSize), 4);
        newMeta += "meta";
        newMeta += file.mid(meta->bodyStart(), 4);
        for (const Box& box : parts) {
            if (box.type == "iloc")
                newMeta += writeLocations(locations, fieldSize);
            else if (box.type == "iinf")
                newMeta += newIinf;
            else if (box.type == "iref" && !newIref.isEmpty())
                newMeta += newIref;
            else
                newMeta += file.mid(box.start, box.size);
        }
        if (!iref) newMeta += newIref;
        // The offsets were worked out from newMetaSize, so a difference of one byte would leave
        // them pointing at the wrong data.
        if (newMeta.size() != newMetaSize) throw Refused{QStringLiteral("its meta box came out wrong")};

        QByteArray out = file.left(meta->start);
        out += newMeta;
        out += file.mid(meta->end());
        // A last box that ran to the end of the file now ends where it did.
        for (const Box& box : top)
            if (box.toEnd && box.start > meta->start) {
                // A size of 0 would make this box swallow the media data appended below. In a file
                // of 1000 bytes, such a box at 424 gets the size 576, written at 484 after a move
                // of 60.
                const qsizetype where = box.start + moved;
                if (uint64_t(box.size) > std::numeric_limits<uint32_t>::max())
                    throw Refused{QStringLiteral("its last box is too large")};
                QByteArray size;
                writeUnsigned(size, uint64_t(box.size), 4);
                out.replace(where, 4, size);
            } else if (box.toEnd) {
                // The meta box itself ends up here when its size was 0, as it doesn't start after
                // its own start.
                throw Refused{QStringLiteral("a box before the meta box runs to the end")};
            }
        if (!writing.isEmpty()) out += boxOf("mdat", tail);
        return out;
    } catch (const Refused& refused) {
        if (why) *why = refused.why;
        return std::nullopt;
    }
}

} // namespace

// The container is parsed and checked even when both blocks are none or empty, so a file that
// can't be read gives none then too.
std::optional<QByteArray> withMetadata(const QByteArray& file, const std::optional<QByteArray>& exif,
                                       const std::optional<QByteArray>& xmp, QString* why) {
    return rewrite(file, exif, xmp, false, why);
}

std::optional<QByteArray> plain(const QByteArray& file, QString* why) {
    return rewrite(file, std::nullopt, std::nullopt, true, why);
}

// Parses the item infos alone, so a file that rewrite() would refuse for its locations can still
// give true. A container that can't be parsed counts as having no Exif item.
bool hasExifItem(const QByteArray& file) {
    try {
        if (!isHeif(file)) return false;
        for (const Box& box : boxesIn(file, 0, file.size())) {
            if (box.type != "meta") continue;
            for (const Box& part : boxesIn(file, box.bodyStart() + 4, box.end()))
                if (part.type == "iinf") {
                    // readItemInfos() needs a list to fill; its content isn't used here.
                    QList<QByteArray> raw;
                    for (const ItemInfo& info : readItemInfos(file, part, &raw))
                        if (info.type == "Exif") return true;
                }
        }
    } catch (const Refused&) {
    }
    return false;
}

} // namespace kestrove::HeifMetadata
