#pragma once

#include "Modules/ModuleContent.h"

class QLabel;

namespace kestrove {

class ElidedLabel;
class EmptyStateView;

// A module pane's view of the active pane's selection: one item as a large
// preview with its name and a detail line; several as a summary; none as a
// placeholder. Pictures and Quick Look fallbacks are read on workers under a
// generation (`token`): whatever comes back for content that has been
// replaced is dropped. Local folders only. Main thread only.
class PreviewModule : public ModuleContent {
    Q_OBJECT
public:
    explicit PreviewModule(QWidget* parent = nullptr);

    void show(const ModuleContext& context) override;
    using ModuleContent::show;
    QString subtitle() const override { return m_subtitle; }
    void focusContent() override;
    void shutDown() override { clear(); }

    // What is shown, as one word: "" (nothing), "text", "image", "pdf",
    // "video", "quicklook", "icon" or "summary".
    const QString& showing() const { return m_showing; }
    const QString& shownKey() const { return m_shownKey; }
    quint64 token() const { return m_token; }
    QWidget* holder() const { return m_holder; }
    ElidedLabel* nameLabel() const { return m_name; }
    ElidedLabel* detailLabel() const { return m_detail; }
    EmptyStateView* emptyView() const { return m_empty; }

    // The detail line of one item: kind, size (files only) and date.
    static QString detailText(const FileItem& item);
    // The summary lines of several items: files with their total size, then folders.
    static QStringList summaryLines(const QList<FileItem>& items);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showItem(const FileItem& item);
    void showNothing(const std::optional<QUrl>& folder);
    void showSeveral(const QList<FileItem>& items);
    void clear();
    void fill(QWidget* view);
    void showPicture(const FileItem& item, bool quickLook);
    void showIcon(const FileItem& item);
    QLabel* imageView();

    QWidget* m_holder = nullptr;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_detail = nullptr;
    EmptyStateView* m_empty = nullptr;
    QString m_shownKey;
    quint64 m_token = 0;
    QString m_subtitle;
    QString m_showing;
};

} // namespace kestrove
