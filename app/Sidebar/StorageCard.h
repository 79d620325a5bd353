#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

class QLabel;

namespace kestrove {

class MeterView;

// The card at the foot of the sidebar: how full the startup disk is. It
// reads the free space afresh once a minute and after every sidebar
// rebuild, and shows the last reading when others report a change. Reads
// run on workers; nothing here waits for the disk.
class StorageCard : public QWidget {
    Q_OBJECT
public:
    // What the card shows for a reading.
    struct Look {
        enum class Tint : uint8_t { red, orange, accent };
        double used = 0; // the meter's fraction
        Tint tint = Tint::accent;
        QString detail;  // "412.6 GB free of 994.66 GB"
        QString toolTip; // empty: none
        bool operator==(const Look&) const = default;
    };
    // None when the total is below one byte.
    static std::optional<Look> look(int64_t free, int64_t total);

    explicit StorageCard(QWidget* parent = nullptr);

    // A fresh reading (true) or the last one others took (false).
    void refresh(bool readingSpace);
    // The startup volume's name ("Computer" until one is known).
    void setVolumeName(const QString& name);

    QLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    MeterView* meter() const { return m_meter; }
    // Shows a reading (the card's last step; tests call it directly).
    void show(int64_t free, int64_t total);

Q_SIGNALS:
    void refreshed();

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void apply(std::optional<int64_t> free);

    QLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    MeterView* m_meter = nullptr;
    QTimer m_timer;
    std::optional<int64_t> m_total;
    quint64 m_generation = 0;
};

} // namespace kestrove
