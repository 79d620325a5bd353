#pragma once

#include <QByteArray>
#include <QUrl>
#include <optional>

class QMimeData;

namespace kestrove::DirectSaveDrop {

// Drops of programs that write the dropped file themselves once told where
// (the X Direct Save exchange of archive managers): the file is written
// into a private folder of this program and then moved into the folder it
// was dropped on through the operation centre, which asks about a name
// already taken there.

// The steps of the exchange with the dragging program.
class Exchange {
public:
    virtual ~Exchange() = default;
    // The file name the dragging program offers.
    virtual std::optional<QByteArray> offeredName() = 0;
    // Tells it the file URL to write; false when that can't be done.
    virtual bool setTarget(const QByteArray& url) = 0;
    // Asks it to write the file there and returns its answer ("S": saved).
    virtual QByteArray save(const QMimeData* data) = 0;
};
// The exchange drops use (X11's, unless one is set; null: X11's again).
void setExchange(Exchange* exchange);

// Whether a drop offers a file saved this way and no file URLs.
bool offered(const QMimeData* data);
// The name a dropped file is saved under: the last part of what the
// dragging program offers; none when that is empty, "." or "..".
std::optional<QByteArray> safeName(const QByteArray& offered);
// Runs the exchange for a drop into the local folder `into` and moves the
// file there once it has been written; false when the dragging program
// offered no usable name or refused (its refusal, or a file that never
// comes, is reported to the operation centre). A program that answers "F"
// (it couldn't write the file) is asked for the file's bytes instead, as
// plain data or the type it offers; they are written as a new file of the
// offered name and moved there the same way.
bool receive(const QMimeData* data, const QUrl& into);

} // namespace kestrove::DirectSaveDrop
