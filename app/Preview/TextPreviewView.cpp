// The preview view of a text file: made at once, filled when a worker has
// read the file.
#include "Preview/CSVTable.h"
#include "Preview/EditableText.h"
#include "Preview/TextPreview.h"

#include "FileCore/FileItem.h"
#include "Support/Format.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace kestrove::TextPreview {

namespace {

// Holds one child at a time in its layout: the icon first, then at most one replacement, a table
// or an editor, once the worker's result has arrived.
class TextPreviewHost : public QWidget {
public:
    TextPreviewHost(const QUrl& url, int width) : m_width(width) {
        setObjectName(QStringLiteral("TextPreview"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        // Until the text is in (and when it can't be shown): the icon by name.
        FileItem byName;
        byName.parent = FileUrl::parent(url);
        byName.name = FileUrl::lastComponent(url);
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("TextPreviewIcon"));
        m_icon->setAlignment(Qt::AlignCenter);
        m_icon->setPixmap(Format::icon(byName).pixmap(96, 96));
        if (width > 0) m_icon->setFixedSize(width, 120);
        m_layout->addWidget(m_icon);

        // The first lambda captures only the URL, so the worker touches no widget; the second uses
        // this object and does all the changes to the view.
        WorkPools::run(
            WorkPools::forUrl(url), this,
            [url] {
                std::pair<Loaded, Prepared> read{load(url), Prepared()};
                // For csv the second half stays empty, because the table parses the raw text
                // itself with the style's separator. After a failed load it stays empty too, and
                // arrived() returns before looking at it.
                if (read.first.status == Loaded::Status::ok && read.first.style.kind != Style::Kind::csv)
                    read.second = prepare(read.first.text, read.first.style);
                return read;
            },
            [this, url](const std::pair<Loaded, Prepared>& read) { arrived(url, read.first, read.second); });
    }

    EditableText* editor() const { return m_editor; }

private:
    void arrived(const QUrl& url, const Loaded& loaded, const Prepared& prepared) {
        if (loaded.status != Loaded::Status::ok) return; // the icon stays
        QWidget* view = nullptr;
        if (loaded.style.kind == Style::Kind::csv)
            view = new CSVTable(loaded.text, loaded.style.separator, m_width, this);
        else
            view = m_editor = new EditableText(url, loaded, prepared, m_width, this);
        // Deleting the label also takes it out of the layout, so the new view gets the whole
        // space.
        delete m_icon;
        m_icon = nullptr;
        m_layout->addWidget(view);
    }

    int m_width;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_icon = nullptr;
    // Null until the text is in, for a table, and after the editor is destroyed; isEditing()
    // answers false in these cases.
    QPointer<EditableText> m_editor;
};

} // namespace

// Decides from the URL and name alone, without reading the file. The widget is made without a
// parent, so the caller has to take ownership of it.
QWidget* view(const QUrl& url, int width) {
    if (!url.isLocalFile() || !style(url)) return nullptr;
    return new TextPreviewHost(url, width);
}

bool isEditing(QWidget* view) {
    // The host declares no Q_OBJECT, so it has to be found with dynamic_cast. An editor passed
    // directly is accepted as well, and a null view falls through both casts to false.
    if (auto* host = dynamic_cast<TextPreviewHost*>(view))
        return host->editor() && host->editor()->isEditing();
    if (auto* editor = qobject_cast<EditableText*>(view)) return editor->isEditing();
    return false;
}

} // namespace kestrove::TextPreview
