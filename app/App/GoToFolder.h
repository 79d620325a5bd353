#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

// "Go to Folder": a typed path, "~" for the home folder, relative paths
// from the pane's folder, Tab completing folder names.
class CompletingField : public QLineEdit {
    Q_OBJECT
public:
    explicit CompletingField(QWidget* parent = nullptr);

    std::optional<QUrl> base; // none: the home folder

    // The typed text as a standardised file URL.
    static QUrl resolve(const QString& text, const std::optional<QUrl>& base);

    // The folders a name list offers for a typed prefix: case-insensitive
    // start, hidden names only when the prefix starts with ".".
    struct Entry {
        QString name;
        bool isFolder = false; // a folder that is not a package
    };
    using Lister = std::function<QList<Entry>(const QUrl& folder)>;
    // The text after Tab, or none when nothing matches (the caller beeps).
    static std::optional<QString> complete(const QString& typed, const std::optional<QUrl>& base,
                                           const Lister& list);
    static QList<Entry> listFolder(const QUrl& folder);

protected:
    bool event(QEvent* event) override;

private:
    quint64 m_completion = 0; // the Tab press answered last
};

namespace GoToFolder {

inline const QString lastKey = QStringLiteral("LastGoToFolder");
// Asks for a path (application-modal), starting from `text` (selected) or
// else the path typed last; calls `then` with the resolved URL and the text
// as typed (trimmed).
void ask(QWidget* parent, const std::optional<QUrl>& base, const std::optional<QString>& text,
         const std::function<void(const QUrl&, const QString&)>& then);

} // namespace GoToFolder
} // namespace kestrove
