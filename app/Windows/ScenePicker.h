#pragma once

#include "Windows/Scenes.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

class QGridLayout;
class QLabel;
class QStackedWidget;

namespace kestrove {

class BrowserWindowController;

// The floating panel that shows every saved scene as a card (picture, name,
// pane count, the number of the first nine) for one browser window: a click
// on a card closes the panel and lays that window's panes out as the scene;
// "Save Current Layout…" saves the window's layout as a new scene; a card's
// context menu deletes its scene. One picker at a time.
class ScenePicker : public QDialog {
    Q_OBJECT
public:
    // Shows the picker for the window, over its middle, closing one shown before.
    static ScenePicker* show(BrowserWindowController* window);
    // The picker shown last (also after it closed), or none.
    static ScenePicker* current();

    QList<QAbstractButton*> cards() const;

private:
    ScenePicker(BrowserWindowController* window, Scenes& scenes);
    void redraw();
    void open(const Scenes::Scene& scene);
    void saveCurrent();

    QPointer<BrowserWindowController> m_window;
    Scenes& m_scenes;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_gridHolder = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_notice = nullptr;
    QList<QAbstractButton*> m_cards;
};

// One scene's card.
class SceneCard : public QAbstractButton {
    Q_OBJECT
public:
    SceneCard(const Scenes::Scene& scene, std::optional<int> number, const QByteArray& picturePath,
              QWidget* parent = nullptr);
    const Scenes::Scene& scene() const { return m_scene; }
    std::optional<int> number() const { return m_number; }
    bool hasPicture() const { return !m_picture.isNull(); }
    // "1 pane", "3 panes".
    static QString paneCountText(const PaneLayout& layout);
    // The scene's folders, the home folder written "~", one a line.
    static QString toolTipFor(const PaneLayout& layout);

    std::function<void()> onDelete;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Scenes::Scene m_scene;
    std::optional<int> m_number;
    QImage m_picture;
    bool m_hovering = false;
};

} // namespace kestrove
