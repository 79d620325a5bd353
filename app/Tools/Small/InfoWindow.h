#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/FileTag.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <optional>

class QGridLayout;
class QLabel;

namespace kestrove {

// A small floating panel with the facts of one file or folder: its icon and
// name, kind, size (also in bytes and on disk), the folder it lies in, its
// created and modified dates and its tags. Each item path has at most one
// panel; asking again brings it forward. The facts are read once, on a
// worker, when the panel is made; the panel shows "…" until they arrive and
// does not follow later changes. Main thread only.
class InfoWindow : public QWidget {
    Q_OBJECT
public:
    // Brings the item's panel forward, or makes and shows a new one.
    static InfoWindow* show(const QUrl& url);
    // The open panels by item path.
    static const QHash<QByteArray, QPointer<InfoWindow>>& open();

    // The Size row: "Zero bytes (Zero bytes on disk)", "12 bytes (4 KB on
    // disk)", "3.2 MB (3,214,567 bytes), 3.2 MB on disk".
    static QString sizeText(int64_t logical, int64_t onDisk);

    // What the worker reads of the item.
    struct Facts {
        std::optional<FileItem> item; // none: it could not be read
        QString kind;
        QList<FileTag> tags;
    };
    static Facts read(const QUrl& url);

    explicit InfoWindow(const QUrl& url, QWidget* parent = nullptr);
    ~InfoWindow() override;

    QUrl url() const { return m_url; }
    bool isFilled() const { return m_filled; }
    // The shown value of a row ("Kind:", "Size:" …); none when the row is absent.
    std::optional<QString> value(const QString& label) const;

Q_SIGNALS:
    void filled();

private:
    void fill(const Facts& facts);
    void addRow(const QString& label, const QString& value);

    QUrl m_url;
    QByteArray m_key;
    QLabel* m_icon = nullptr;
    QGridLayout* m_grid = nullptr;
    QHash<QString, QLabel*> m_values;
    bool m_filled = false;
};

} // namespace kestrove
