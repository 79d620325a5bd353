// Markdown as the text preview reads it.
#include "Preview/MarkdownReader.h"
#include "fuzz/FuzzText.h"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)MarkdownReader::read(fuzz::text(data, size));
    return 0;
}
