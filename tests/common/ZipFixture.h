#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <utility>

namespace kestrove::test {

// A zip archive of the given parts (name, content), as office suites write
// their documents and as archives come from elsewhere.
inline void writeZip(const QByteArray& file, const QList<std::pair<QByteArray, QByteArray>>& parts) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, file.constData()), ARCHIVE_OK);
    for (const auto& [name, content] : parts) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, content.size());
        archive_write_header(a, e);
        archive_write_data(a, content.constData(), size_t(content.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace kestrove::test
