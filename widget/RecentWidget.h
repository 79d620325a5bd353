#pragma once

#include "WidgetFeedReader.h"

#include <QFileSystemWatcher>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

// The home-screen widget's window: frameless, below normal windows, showing
// the feed's recent folders and files; it reads the feed again whenever the
// file changes. A click on a place opens it in Kestrove (its URL), or with
// the desktop's default application when Kestrove isn't installed.
class RecentWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int shown = 8;

    explicit RecentWidget(QString feedPath, QWidget* parent = nullptr);

    // Reads the feed and lays out what it holds (or the hint).
    void reload();
    const std::optional<WidgetFeedReader::Feed>& feed() const { return m_feed; }
    // The texts shown, top to bottom, one per line: "hint:", "title:", "row:<name>\t<path>", "empty:".
    QStringList shownTexts() const;
    QStringList watched() const;

    // Opens a place; by default its kestrove: link, or the file itself.
    std::function<void(const QString& path)> open;
    // Whether Kestrove is installed to take its links (its desktop entry).
    static bool kestroveInstalled();

Q_SIGNALS:
    void reloaded();

private:
    void watch();
    void addColumn(const QString& title, const QList<WidgetFeedReader::Place>& places, const QString& icon);
    void openPlace(const QString& path);

    QString m_feedPath;
    std::optional<WidgetFeedReader::Feed> m_feed;
    QFileSystemWatcher m_watcher;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
};
