#pragma once

#include <QByteArray>

namespace kestrove::bench {

// Names of the kinds a large folder holds: camera files, numbered reports,
// words with punctuation, accented and non-Latin names.
inline QByteArray folderEntryName(int i) {
    static const char* const stems[] = {"IMG_",          "Report ", "notes-", "r\xc3\xa9sum\xc3\xa9 ",
                                        "Invoice_2024-", "track ",  "Scan (", "\xe5\x86\x99\xe7\x9c\x9f",
                                        "backup.",       "Photo "};
    static const char* const exts[] = {".jpg", ".pdf",  ".txt",  ".docx",   ".PDF",
                                       ".mp3", ").png", ".heic", ".tar.gz", ""};
    const int k = i % 10;
    return QByteArray(stems[k]) + QByteArray::number(i / 10) + exts[(i / 7) % 10];
}

} // namespace kestrove::bench
