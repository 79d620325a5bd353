#pragma once

#include <QLineEdit>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// A field for a typed folder path: "~" for the home folder, relative paths
// from `base`, Tab completing folder names (listed off the main thread).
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

} // namespace kestrove
