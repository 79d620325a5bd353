#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace kestrove::DirectSave {

// The X Direct Save exchange of a drag under X11 (XdndDirectSave0): the
// program that drags a file names it on its drag window, the program that
// takes the drop writes there the file URL where it wants the file and asks
// for the drag's "XdndDirectSave0" data, which the dragging program answers
// with "S" (saved), "F" (send the bytes instead) or "E" (failed) after
// writing the file. The drag window is the owner of the drag's selection.
// Without X11 every call does nothing and answers nothing.

// The data type both sides offer and ask for.
inline constexpr char type[] = "XdndDirectSave0";

// The dragging side: names the file on the drag window of the drag now
// running; false when there is none.
bool announce(const QByteArray& name);
// The dragging side: the URL the receiving program wrote on the drag window.
std::optional<QByteArray> requestedTarget();

// The dragging side: the most bytes one answer to the receiving program can
// carry. Under X11 the whole answer goes to the X server in one request, so
// it is the server's largest request less room for the request's own
// fields; a longer answer would break the connection. Unbounded without X11.
int64_t largestAnswer();

// The receiving side: the file name the dragging program offers.
std::optional<QByteArray> offeredName();
// The receiving side: writes the URL where the file is wanted on the drag
// window; false when there is no drag window.
bool setTarget(const QByteArray& url);

} // namespace kestrove::DirectSave
