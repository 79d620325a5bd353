#pragma once

#include "FileOps/Housekeeping/SizeHistory.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// Measures the folders directly inside the home folder once a day, keeps a
// year of readings and opens the "What Grew" page. One shared instance;
// main thread only: reading and writing the history, finding the folders and
// measuring them run on a worker.
class DiskGrowthCenter : public QObject {
    Q_OBJECT
public:
    static DiskGrowthCenter& shared();
    // Loads the history kept at `file` on a worker; `changed` follows.
    explicit DiskGrowthCenter(QByteArray file = SizeHistory::defaultPath(), QObject* parent = nullptr);

    inline static const QString toolIdentifier = QStringLiteral("disk-growth");

    // Takes the launch reading a minute on, when one is due (not in scripted runs).
    static void start();
    // Opens the page, then measures when a reading is due.
    static void showWindow();

    const SizeHistory& history() const { return m_history; }
    // Whether the stored history has been read.
    bool loaded() const { return m_loaded; }
    bool measuring() const { return m_measuring; }
    int days() const { return m_days; }
    void setDays(int days);
    const QByteArray& file() const { return m_file; }
    // A reading is due with none yet or the newest more than 20 hours old.
    bool readingDue(Date now) const;

    // Measures every folder and adds one reading, which is saved before the
    // measurement ends; nothing starts while a measurement runs, and none
    // before the history was read. `completion` is called on the main thread.
    void measure(std::function<void()> completion = {});
    // Keeps the history at another file from now on, read from it at once
    // (for scripted runs and tests).
    void useFile(QByteArray file);

    // The folders measured: those directly in the home folder, no hidden
    // ones (the caches and data under ~/.cache and ~/.local), no links.
    std::function<QList<QUrl>()> folders;
    static QList<QUrl> homeFolders(const QByteArray& home);

    // The texts of a row: its size now and its change.
    static QString sizeText(int64_t bytes);
    static QString changeText(const std::optional<int64_t>& delta, qsizetype readings);

Q_SIGNALS:
    void changed();

private:
    // Runs `step` once the history was read.
    void whenLoaded(std::function<void()> step);
    void measureLoaded(const std::function<void()>& completion);
    // Writes the history on a worker, then `done`.
    void save(std::function<void()> done);

    QByteArray m_file;
    SizeHistory m_history;
    bool m_loaded = false;
    QList<std::function<void()>> m_afterLoad;
    bool m_measuring = false;
    int m_days = 30;
};

} // namespace kestrove
