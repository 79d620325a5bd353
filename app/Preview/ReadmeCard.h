#pragma once

#include "Preview/MarkdownReader.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;
class QTextEdit;
class QToolButton;

namespace kestrove {

// The small card under a folder's listing that shows the folder's read-me:
// a book symbol, the file's name and first line, and a button that folds the
// rendered text away. Whether it is open is one application-wide setting.
// The folder is listed, the file read and its Markdown read on workers.
class ReadmeCard : public QWidget {
    Q_OBJECT
public:
    static inline const QString expandedKey = QStringLiteral("ReadmeExpanded");
    static inline const QString showKey = QStringLiteral("ShowReadme");
    // The body shows at most this many characters of the file.
    static constexpr int shownCharacters = 20000;
    static constexpr int bodyHeight = 180;
    // The most of a read-me that is read.
    static constexpr int64_t readLimit = 512 * 1024;

    explicit ReadmeCard(QWidget* parent = nullptr);

    // The folder's read-me: the first entry, in listing order, whose name in
    // lower case is "readme.md", "readme", "readme.txt" or "readme.markdown".
    // Lists the folder: call on a worker.
    static std::optional<QUrl> readme(const QUrl& folder);
    // The file's text: UTF-8 from a regular file (a link is not followed), at
    // most `readLimit` bytes ending on a whole character; empty when it
    // can't be read or is not UTF-8. Call on a worker.
    static QString readText(const QUrl& file);
    // "README.md  —  My Project": the name, then the first line that holds
    // more than white space, without any "#".
    static QString titleFor(const QString& name, const QString& text);

    // Fills the card from a read-me whose text is already read.
    void show(const QUrl& url, const QString& text);
    // The same with its Markdown read ahead (on a worker).
    void show(const QUrl& url, const QString& text, const QList<MarkdownReader::Line>& lines);
    // Finds and reads the folder's read-me on a worker; the card shows it, or
    // hides when there is none. Only the newest request is applied.
    void showFolder(const QUrl& folder);
    using QWidget::show;

    bool expanded() const { return m_expanded; }
    void flip();
    QString titleText() const;
    QTextEdit* body() const { return m_body; }
    QToolButton* toggle() const { return m_toggle; }
    const std::optional<QUrl>& shownFile() const { return m_file; }
    quint64 generation() const { return m_generation; }

    // The card of a pane: the one in the pane body's column, or with
    // `create` a new one put under the files (before the status line).
    static ReadmeCard* in(QWidget* paneBody, bool create);
    // Shows the read-me of `folder`, or hides the card for none (a read-me
    // still on its way is then dropped).
    void follow(const std::optional<QUrl>& folder);

Q_SIGNALS:
    void filled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply();

    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QTextEdit* m_body = nullptr;
    QToolButton* m_toggle = nullptr;
    bool m_expanded = false;
    std::optional<QUrl> m_file;
    quint64 m_generation = 0;
};

} // namespace kestrove
