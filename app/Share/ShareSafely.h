#pragma once

#include <QList>
#include <QUrl>

namespace kestrove {

// Clean copies of files for sharing: pictures without their location,
// camera and other embedded metadata (Exiv2: Exif, IPTC, XMP and comment
// removed, the image data itself untouched), PDFs without their document
// information (qpdf: the Info dictionary and the XMP metadata stream
// removed), and every copy without the download-origin attributes browsers
// write (user.xdg.origin.url, user.xdg.referrer.url). The copies go into a
// new folder "Kestrove Share XXXXXX" in the temporary folder, each under
// the name of its original; the originals are never changed.
namespace ShareSafely {

// Runs on the calling thread (a worker: it copies files). Returns the
// copies in the order of `items`. Throws kestrove::Error when the folder
// can't be made or an item can't be copied (the first failure ends the
// run; two items of one name fail at the second). A picture or PDF that
// can't be cleaned is shared as a plain copy.
QList<QUrl> cleanCopies(const QList<QUrl>& items);

} // namespace ShareSafely
} // namespace kestrove
