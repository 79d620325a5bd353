#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrove {

class Tour;

// The page the tour opens on: a greeting, four tips, on the first run two
// choices (Kestrove for folders from other programs, the tray item), and
// the offer of the tour itself.
class TourWelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit TourWelcomePage(Tour* tour, QWidget* parent = nullptr);

    // Writes the two choices (first run only): the folder handler only when
    // the choice differs from what the desktop uses now (asked on a worker),
    // the tray setting every time.
    void apply();

    QLabel* title() const { return m_title; }
    QCheckBox* defaultViewer() const { return m_defaultViewer; }
    QCheckBox* menuBar() const { return m_menuBar; }
    QPushButton* leftButton() const { return m_left; }
    QPushButton* startButton() const { return m_start; }
    QLabel* offer() const { return m_offer; }

private:
    QPointer<Tour> m_tour;
    bool m_firstRun = false;
    QLabel* m_title = nullptr;
    QLabel* m_offer = nullptr;
    QCheckBox* m_defaultViewer = nullptr;
    QCheckBox* m_menuBar = nullptr;
    QPushButton* m_left = nullptr;
    QPushButton* m_start = nullptr;
};

// The dark card in the corner of the tour's tab: the step's symbol, "n of 8",
// progress dots, the step's title and text, and Skip Tour, Back and Next
// (Done on the last step). It follows the tour's index and busy flag.
class TourCard : public QWidget {
    Q_OBJECT
public:
    TourCard(Tour* tour, QWidget* parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    QLabel* counter() const { return m_counter; }
    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    QWidget* dots() const { return m_dots; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<Tour> m_tour;
    QLabel* m_symbol = nullptr;
    QLabel* m_counter = nullptr;
    QWidget* m_dots = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
};

// Fixture writers shared by the tour and the demo (run on a worker). Each
// returns 0 or the errno of its failure (EIO when a picture or a PDF
// couldn't be drawn).
namespace TourFixtures {
int writeText(const QByteArray& path, const QByteArray& text);
// A PDF of `pages` pages, each showing the text.
int writePdf(const QByteArray& path, const QString& text, int pages);
// A square JPEG photo; `stripes` dark bands across it (0 for none); with
// `taken`, an Exif date taken ("2021:07:04 09:30:00").
int writePhoto(const QByteArray& path, int size, int stripes, const QByteArray& taken = {});
// A PNG with large words on it, for text recognition.
int writeTextPicture(const QByteArray& path, const QString& words);
// Sets the modification date `days` days back.
int age(const QByteArray& path, double days);
// The folder and any missing parents.
int makeFolder(const QByteArray& path);

// What kept a demo folder from being made: the item, or none when there
// was no place to make the folder in, and the errno.
struct Failure {
    QByteArray path;
    int error = 0;
    bool operator==(const Failure&) const = default;
};
// One item of a demo folder and how it is made (0 or the errno); a folder
// the rest is made in is `needed`.
struct Item {
    QByteArray path;
    std::function<int(const QByteArray& path)> make;
    bool needed = false;
};
// A folder of the demo folder, with any missing parents.
inline Item folderItem(const QByteArray& path) {
    return {path, makeFolder, true};
}
// Makes `root` afresh, whatever was there removed first, with the items in
// their order. An item that can't be made is left out and the next made
// regardless; a needed one that can't be made stops it, and tells which.
std::optional<Failure> makeAll(const QByteArray& root, const QList<Item>& items);
// The sentence for the user: what couldn't be made and the system's reason.
QString failureText(const Failure& failure);
} // namespace TourFixtures

} // namespace kestrove
