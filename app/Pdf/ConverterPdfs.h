#pragma once

#include "Media/MediaConverter.h"

namespace kestrove::PdfTools {

// The converter's shrinking of a PDF and making of one from pictures, done
// by this engine; the shell hands it to MediaConverter::setPdfMaker at start.
MediaConverter::PdfMaker& converterPdfs();

} // namespace kestrove::PdfTools
