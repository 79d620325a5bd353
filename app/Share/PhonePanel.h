#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kestrove {

class FolderViewController;

// The QR code of a text (error correction M), 12 pixels a
// module with a quiet zone of four modules; none when it can't be made.
namespace PhoneQR {
QImage image(const QString& text);
}

// The model of the phone page: starts the phone bridge with the files to
// offer and the folder that receives, keeps the offered and received lists,
// records every received file as one undoable operation, and stops the
// bridge as soon as the page is no longer shown (the page going away, or a
// check once a second). Main thread only.
class PhonePanel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "phone";
    static PhonePanel& shared();

    QList<QUrl> sending;
    QList<QUrl> received;
    std::optional<QString> address;
    QImage qr;
    QUrl folder;
    int generation = 0;

    void open(const QList<QUrl>& files, const QUrl& into, FolderViewController* pane);
    // Offers more files (plain folders and files already offered are skipped),
    // once a worker has read which of them are folders.
    void add(const QList<QUrl>& files);
    void remove(const QUrl& file);
    void stop();
    void pageGone(int pageGeneration);

Q_SIGNALS:
    void changed();

private:
    PhonePanel();
    void receivedFile(const QUrl& file);
    QTimer m_watch;
    int m_watchGeneration = 0;
};

// The "Phone" page: the address and its QR code, the offered files (add,
// withdraw) and the files received (show, open), and Stop Sharing.
class PhonePage : public QWidget {
    Q_OBJECT
public:
    PhonePage(PhonePanel* model, int generation, QWidget* parent = nullptr);
    ~PhonePage() override;

    QLabel* qrLabel() const { return m_qr; }
    QLabel* addressLabel() const { return m_address; }

private:
    void refresh();

    PhonePanel* m_model;
    int m_generation;
    QLabel* m_qr = nullptr;
    QLabel* m_address = nullptr;
    QToolButton* m_copy = nullptr;
    QVBoxLayout* m_sending = nullptr;
    QVBoxLayout* m_received = nullptr;
};

} // namespace kestrove
