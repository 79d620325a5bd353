#pragma once

#include "Design/Stage.h"
#include "Design/ThemePreset.h"

#include <QAbstractButton>
#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QSlider;

namespace kestrove {

// One preset on the theme page: a miniature of the stage with a pane, and
// the preset's name.
class ThemeSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ThemeSwatch(ThemePreset preset, QWidget* parent = nullptr);
    const ThemePreset& preset() const { return m_preset; }
    bool chosen() const { return m_chosen; }
    void setChosen(bool chosen);

    // What a swatch draws with under an appearance.
    struct Colors {
        QColor accent, stage, pane, glowA, glowB;
    };
    static Colors colors(const ThemePreset& preset, bool dark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemePreset m_preset;
    bool m_chosen = false;
};

// The settings section for the theme preset and the window background.
class ThemeSettings : public QWidget {
    Q_OBJECT
public:
    explicit ThemeSettings(QWidget* parent = nullptr);

    QString chosen() const { return m_chosen; }
    WindowGlass::Mode glass() const { return m_glass; }
    bool reduced() const { return m_reduced; }
    QList<ThemeSwatch*> swatches() const { return m_swatches; }

    // The tint row shows only while a see-through mode is in force.
    static bool showsTint(WindowGlass::Mode glass, bool reduced, WindowGlass::Display display);
    // The line under the picker: what the chosen mode does, or why the
    // window stays solid instead.
    static QString explanation(WindowGlass::Mode glass, bool reduced, WindowGlass::Display display);
    // Swatch columns for a width: as many 104-point cells as fit, 12 apart.
    static int columns(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void choose(const ThemePreset& preset);
    void setGlass(WindowGlass::Mode mode);
    void refresh();
    void placeSwatches();

    QString m_chosen;
    WindowGlass::Mode m_glass;
    double m_tint;
    bool m_reduced;
    WindowGlass::Display m_display;

    QList<ThemeSwatch*> m_swatches;
    QGridLayout* m_grid;
    int m_gridColumns = 0;
    QWidget* m_picker;
    QButtonGroup* m_pickerGroup;
    QWidget* m_tintRow;
    QSlider* m_slider;
    QLabel* m_explanation;
};

} // namespace kestrove
