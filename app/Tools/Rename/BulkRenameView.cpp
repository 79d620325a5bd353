/*
 * Builds the page for renaming many files at once and keeps it in step with one shared
 * BulkRenameModel. User input goes one way: a control writes a model field, the model signals, and
 * render() draws the page from the model again. The builders of the mode pages connect their
 * controls and also append functions to m_updaters, which copy model fields back into the widgets.
 * render() runs these functions first, then fills the table and the footer from the newest plan.
 * So the pages must be built before the first render(), and a new control needs both halves: a
 * connection to the model and an updater.
 */
#include "Tools/Rename/BulkRenameView.h"

#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "Tools/Rename/RenamePreviewTable.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

using Mode = BulkRenameModel::Mode;
using NumberPlace = RenameStep::NumberPlace;
using CaseStyle = RenameStep::CaseStyle;
using DateSource = RenameStep::DateSource;

namespace {

// The chips appear in this order, and a click adds the text exactly as written here to the
// pattern. A token added here also needs its own line in tokenHelp(), or it gets the folder's help
// text.
const QStringList tokens{QStringLiteral("{name}"), QStringLiteral("{n}"),   QStringLiteral("{n:3}"),
                         QStringLiteral("{date}"), QStringLiteral("{ext}"), QStringLiteral("{folder}")};

// Each format is stored as the item data of the date pickers, while the user sees today's date
// written in it. A model format that isn't in this list matches no item, so the picker keeps the
// choice it had.
const QStringList dateFormats{QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy-MM-dd HH.mm"),
                              QStringLiteral("yyyyMMdd"),   QStringLiteral("yyyy-MM"),
                              QStringLiteral("yyyy"),       QStringLiteral("d MMM yyyy"),
                              QStringLiteral("MMMM yyyy")};

// The switch has no default, so a compiler that checks enum switches can point out a mode without
// a title. The empty string after it covers a value outside the enum.
QString modeTitle(Mode mode) {
    switch (mode) {
    case Mode::pattern:
        return L("Pattern");
    case Mode::replace:
        return L("Find & Replace");
    case Mode::number:
        return L("Numbers");
    case Mode::changeCase:
        return L("Case");
    case Mode::date:
        return L("Date");
    case Mode::ai:
        return L("AI Rename");
    }
    return {};
}

// The fixed width makes the controls of stacked rows start at the same x position. An empty text
// still takes up the 64 pixels, which replaceControls() uses to indent its second row.
QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(12.5, QFont::Medium));
    label->setFixedWidth(64);
    return label;
}

QLabel* sideText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(12.5));
    useSecondaryText(label);
    return label;
}

// Hands back two things: the row as the result and its layout through the pointer. The row owns
// the layout. It is a widget and not a bare layout so that a caller can hide the whole row with
// one setVisible().
QWidget* rowWidget(QWidget* parent, int spacing, QHBoxLayout** layout) {
    auto* row = new QWidget(parent);
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return row;
}

// Works like rowWidget(), for a whole controls page. The parent given here is only the first one:
// adding the page to the stacked widget gives it a new parent.
QWidget* columnWidget(QWidget* parent, QVBoxLayout** layout) {
    auto* column = new QWidget(parent);
    *layout = new QVBoxLayout(column);
    (*layout)->setContentsMargins(14, 14, 14, 14);
    (*layout)->setSpacing(10);
    return column;
}

// Picks the item whose data equals the value, not its text, so it works in any language. Enum
// values are stored as int, so callers cast them to int first. With no match findData() gives -1
// and the selection stays as it was: a digits value of 7, for example, changes nothing in the
// digits picker.
template <typename T> void selectData(QComboBox* box, const T& value) {
    const QSignalBlocker block(box);
    const int index = box->findData(QVariant::fromValue(value));
    if (index >= 0) box->setCurrentIndex(index);
}

// The look of a token chip: monospaced text on a capsule.
class TokenChip : public QToolButton {
public:
    explicit TokenChip(const QString& token, QWidget* parent) : QToolButton(parent) {
        setText(token);
        // The style hint helps Qt choose a fixed-width substitute where no family called
        // "monospace" is installed.
        QFont font = Theme::systemFont(12, QFont::Medium);
        font.setStyleHint(QFont::Monospace);
        font.setFamily(QStringLiteral("monospace"));
        setFont(font);
        setCursor(Qt::PointingHandCursor);
    }
    // Leaves 8 pixels at the left and right of the text and 3 above and below. A text of 40 by 15
    // pixels gives a chip of 56 by 21.
    QSize sizeHint() const override {
        const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
        return {text.width() + 16, text.height() + 6};
    }

protected:
    // The base class doesn't paint, so the style draws no frame or background and the whole look
    // comes from here. Pressed and not pressed are the two states told apart.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? Theme::chipHover() : Theme::chip());
        // Half a pixel comes off each side so that the smoothed edge stays inside the widget. With
        // half the height as radius the ends are half circles: a chip 21 high gives a box of 20
        // and a radius of 10.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

QString BulkRenameView::tokenHelp(const QString& token) {
    if (token == u"{name}") return L("The current name, without its extension");
    if (token == u"{n}") return L("A number: 1, 2, 3…");
    if (token == u"{n:3}") return L("A number with three digits: 001, 002…");
    if (token == u"{date}") return L("A date from the file, in the format chosen below");
    if (token == u"{ext}") return L("The extension. Leave it out and the extension is kept anyway.");
    // Reached by "{folder}" and by any text not matched above.
    return L("The name of the folder the item is in");
}

QString BulkRenameView::example(const QString& format) {
    return RenamePlan::dateText(Date::now(), format);
}

// A failure goes before anything the plan says, and problems go before the count of changes. With
// 5 entries, 3 of them changing and no problem, the text is "3 of 5 will be renamed."; with 2
// problems in the same plan it speaks of the 2 names alone. An empty plan has neither, so it gives
// "Nothing would change yet."
QString BulkRenameView::messageFor(const RenamePlan& plan, const std::optional<QString>& failure) {
    if (failure) return *failure;
    const qsizetype problems = plan.problems().size();
    qsizetype changed = 0;
    for (const RenamePlan::Entry& entry : plan.entries)
        if (entry.changes()) ++changed;
    // The plural form follows the number of changing names, not the total, which only fills %1.
    if (problems == 0 && changed > 0)
        return LN("%n of %1 will be renamed.", "%n of %1 will be renamed.", changed).arg(plan.entries.size());
    if (problems == 0) return L("Nothing would change yet.");
    return LN("%n name can't be used. Fix it to rename.", "%n names can't be used. Fix them to rename.",
              problems);
}

// Counts the entries that change, whether or not the plan has problems; render() decides if the
// button can be pressed. Counts of 0 and 1 both give the plain "Rename", and 4 gives "Rename 4
// Items".
QString BulkRenameView::buttonTitle(const RenamePlan& plan) {
    qsizetype changed = 0;
    for (const RenamePlan::Entry& entry : plan.entries)
        if (entry.changes()) ++changed;
    if (changed < 2) return L("Rename");
    return LN("Rename %n Item", "Rename %n Items", changed);
}

// The parameter is moved into m_model in the initializer list, so the body must use m_model: the
// parameter is empty by then.
BulkRenameView::BulkRenameView(std::shared_ptr<BulkRenameModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    setObjectName(QStringLiteral("BulkRenameView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 14);
    column->setSpacing(14);

    // This count is the number of files given to the model, set once here. render() doesn't touch
    // the header; the button's title is what follows the number of real changes.
    m_header = new ToolHeader(LN("Rename %n Item", "Rename %n Items", m_model->urls.size()),
                              L("Choose how to rename them. The new names show below as you type. Nothing "
                                "changes until you press Rename, and one Undo puts every name back."),
                              this);
    column->addWidget(m_header);

    // The mode picker: one segment per mode.
    auto* modes = new QWidget(this);
    auto* modesLayout = new QHBoxLayout(modes);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    modesLayout->setSpacing(0);
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    for (Mode mode : BulkRenameModel::allModes()) {
        // A button reads "&" as the mark of a shortcut letter: doubled, it shows.
        auto* segment = new QPushButton(QString(modeTitle(mode)).replace(u'&', QStringLiteral("&&")), modes);
        segment->setObjectName(QStringLiteral("BulkRenameMode-") + BulkRenameModel::toString(mode));
        segment->setCheckable(true);
        // The button's id is the mode's enum value. The click handler casts it back to a Mode, and
        // render() finds the segment to check by the same id.
        m_modes->addButton(segment, int(mode));
        modesLayout->addWidget(segment, 1);
    }
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { m_model->setMode(Mode(id)); });
    column->addWidget(modes);

    auto* card = new PageCard(0, this);
    // The pages must be added in the order of BulkRenameModel::allModes(), because render() uses
    // the mode's position in that list as the page index. A mode inserted in the middle of the
    // list needs its page at the same place here, or the picker would show the controls of a
    // neighbour.
    m_controls = new QStackedWidget(card);
    m_controls->setObjectName(QStringLiteral("BulkRenameControls"));
    m_controls->addWidget(patternControls());
    m_controls->addWidget(replaceControls());
    m_controls->addWidget(numberControls());
    m_controls->addWidget(caseControls());
    m_controls->addWidget(dateControls());
    m_controls->addWidget(aiControls());
    card->content()->addWidget(m_controls);
    // Maximum keeps the card from growing past its size hint, so spare height goes to the table,
    // which has the stretch.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    column->addWidget(card);

    m_table = new RenamePreviewTable(m_model.get(), this);
    column->addWidget(m_table, 1);

    // The footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    m_warning = new QLabel(this);
    m_warning->setPixmap(Symbols::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
    footer->addWidget(m_warning);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("BulkRenameMessage"));
    m_message->setFont(Theme::systemFont(12.5));
    m_message->setWordWrap(true);
    footer->addWidget(m_message, 1);
    m_cancel = new QPushButton(L("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("BulkRenameCancel"));
    footer->addWidget(m_cancel);
    m_rename = new QPushButton(L("Rename"), this);
    m_rename->setObjectName(QStringLiteral("BulkRenameButton"));
    m_rename->setDefault(true);
    m_rename->setAutoDefault(true);
    footer->addWidget(m_rename);
    column->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, this, [] { ToolWindow::close(BulkRename::identifier); });
    // Starts the rename without checks of its own: it relies on render() to keep the button
    // disabled while the plan can't be applied.
    connect(m_rename, &QPushButton::clicked, this, [this] { m_model->apply(); });
    // Return in a field of the controls presses the Rename button.
    for (QLineEdit* field : m_controls->findChildren<QLineEdit*>())
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // Return follows the same enabled state as the mouse. The fields are searched once,
            // after all pages are in the stack, so a field created later wouldn't get this
            // connection.
            if (m_rename->isEnabled()) m_rename->click();
        });
    // Both signals lead to the same full render, so it doesn't matter which of them comes first or
    // whether both come for one edit.
    connect(m_model.get(), &BulkRenameModel::changed, this, &BulkRenameView::render);
    connect(m_model.get(), &BulkRenameModel::planned, this, &BulkRenameView::render);
    // The first render gives the widgets their starting values. It must stay last, since it uses
    // widgets from every mode page and from the footer.
    render();
}

// QObject would cut these connections as well, but only in its own destructor, after the members
// of this class are gone. Cutting them here means that a late signal can't run render() on
// destroyed members. Other listeners of the model keep their connections.
BulkRenameView::~BulkRenameView() {
    // The model outlives the page when `BulkRename::current` holds it.
    disconnect(m_model.get(), nullptr, this, nullptr);
}

// Any mode other than 0 gives the row of the number page, so the index can't leave the array.
QWidget* BulkRenameView::numberingRow(int mode) const {
    return m_numbering[mode == 0 ? 0 : 1];
}

QWidget* BulkRenameView::patternControls() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = columnWidget(this, &layout);
    QHBoxLayout* row = nullptr;
    QWidget* first = rowWidget(page, 8, &row);
    row->addWidget(rowLabel(L("Pattern"), first));
    m_pattern = new QLineEdit(first);
    m_pattern->setObjectName(QStringLiteral("BulkRenamePattern"));
    m_pattern->setPlaceholderText(QStringLiteral("{name} {n}"));
    QFont mono = Theme::systemFont(13);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_pattern->setFont(mono);
    row->addWidget(m_pattern, 1);
    // textEdited comes from the user's typing and not from setText(), so the updater below can
    // write the field without sending the text back to the model.
    connect(m_pattern, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->set(m_model->pattern, text); });
    m_updaters.append([this] {
        // The comparison matters while typing: setText() would move the cursor to the end and
        // clear the field's undo history on each render, even with the same text.
        if (m_pattern->text() != m_model->pattern) m_pattern->setText(m_model->pattern);
    });
    layout->addWidget(first);

    QHBoxLayout* chips = nullptr;
    QWidget* second = rowWidget(page, 6, &chips);
    chips->addWidget(rowLabel(L("Add"), second));
    for (const QString& token : tokens) {
        auto* chip = new TokenChip(token, second);
        chip->setToolTip(tokenHelp(token));
        chip->setObjectName(QStringLiteral("BulkRenameToken-") + token);
        // The token goes to the end of the pattern, not to the cursor: "{name} " and a click on
        // {n} give "{name} {n}". Only the model is written here; the field gets the text from its
        // updater.
        connect(chip, &QToolButton::clicked, this,
                [this, token] { m_model->set(m_model->pattern, m_model->pattern + token); });
        m_chips.insert(token, chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    layout->addWidget(second);

    // The row's own updaters are added during this call, so they run before the one below that
    // shows or hides the row.
    m_numbering[0] = makeNumberingRow();
    layout->addWidget(m_numbering[0]);
    m_patternDate = makeDateRow(false);
    layout->addWidget(m_patternDate);
    // Tokens are told apart with case here: "{N}" still numbers, without the row.
    m_updaters.append([this] {
        m_numbering[0]->setVisible(m_model->pattern.contains(QStringLiteral("{n")));
        // The closing brace isn't part of the test, so the row already shows while the token is
        // being typed.
        m_patternDate->setVisible(m_model->pattern.contains(QStringLiteral("{date")));
    });
    return page;
}

QWidget* BulkRenameView::replaceControls() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = columnWidget(this, &layout);
    QHBoxLayout* row = nullptr;
    QWidget* first = rowWidget(page, 8, &row);
    row->addWidget(rowLabel(L("Find"), first));
    m_find = new QLineEdit(first);
    m_find->setObjectName(QStringLiteral("BulkRenameFind"));
    m_find->setPlaceholderText(L("Text to find"));
    row->addWidget(m_find, 1);
    row->addWidget(sideText(L("Replace with"), first));
    m_replacement = new QLineEdit(first);
    m_replacement->setObjectName(QStringLiteral("BulkRenameReplacement"));
    m_replacement->setPlaceholderText(L("Leave empty to remove it"));
    row->addWidget(m_replacement, 1);
    connect(m_find, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->set(m_model->find, text); });
    connect(m_replacement, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->set(m_model->replacement, text); });
    layout->addWidget(first);

    QHBoxLayout* options = nullptr;
    QWidget* second = rowWidget(page, 16, &options);
    // An empty label, so that the check boxes line up with the Find field above.
    options->addWidget(rowLabel(QString(), second));
    m_matchCase = new QCheckBox(L("Match case"), second);
    m_matchCase->setObjectName(QStringLiteral("BulkRenameMatchCase"));
    m_regex = new QCheckBox(L("Regular expression"), second);
    m_regex->setObjectName(QStringLiteral("BulkRenameRegex"));
    m_regex->setToolTip(L("For example “IMG_(\\d+)” → “Photo $1”."));
    m_regexProblem = new QLabel(second);
    m_regexProblem->setObjectName(QStringLiteral("BulkRenameRegexProblem"));
    m_regexProblem->setFont(Theme::systemFont(12));
    // Starts from the label's own palette so that only the text colour changes.
    QPalette red = m_regexProblem->palette();
    red.setColor(QPalette::WindowText, PageNotice::color(PageNotice::Tone::bad));
    m_regexProblem->setPalette(red);
    options->addWidget(m_matchCase);
    options->addWidget(m_regex);
    options->addWidget(m_regexProblem);
    options->addStretch(1);
    // Unlike textEdited, toggled is also sent when code calls setChecked(). That is why the
    // updater below blocks both boxes.
    connect(m_matchCase, &QCheckBox::toggled, this,
            [this](bool on) { m_model->set(m_model->matchCase, on); });
    connect(m_regex, &QCheckBox::toggled, this, [this](bool on) { m_model->set(m_model->regex, on); });
    layout->addWidget(second);

    m_updaters.append([this] {
        if (m_find->text() != m_model->find) m_find->setText(m_model->find);
        if (m_replacement->text() != m_model->replacement) m_replacement->setText(m_model->replacement);
        // Without the blockers, setChecked() would write the boxes' state to the model again in
        // the middle of a render.
        const QSignalBlocker a(m_matchCase), b(m_regex);
        m_matchCase->setChecked(m_model->matchCase);
        m_regex->setChecked(m_model->regex);
        // The message shows beside the options for as long as the model reports a problem; hiding
        // the label leaves no gap in the row.
        const std::optional<QString> problem = m_model->regexProblem();
        m_regexProblem->setText(problem.value_or(QString()));
        m_regexProblem->setVisible(problem.has_value());
    });
    return page;
}

QWidget* BulkRenameView::numberControls() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = columnWidget(this, &layout);
    m_numbering[1] = makeNumberingRow();
    layout->addWidget(m_numbering[1]);

    QHBoxLayout* row = nullptr;
    QWidget* second = rowWidget(page, 8, &row);
    row->addWidget(rowLabel(L("Put it"), second));
    m_place = new QComboBox(second);
    m_place->setObjectName(QStringLiteral("BulkRenamePlace"));
    // The item data is the enum value as an int, which the handler casts back to NumberPlace. The
    // order of the items can change freely, as nothing depends on their index.
    m_place->addItem(L("After the name"), int(NumberPlace::after));
    m_place->addItem(L("Before the name"), int(NumberPlace::before));
    m_place->addItem(L("Instead of the name"), int(NumberPlace::instead));
    row->addWidget(m_place);
    QHBoxLayout* between = nullptr;
    m_separatorBox = rowWidget(second, 8, &between);
    between->addWidget(sideText(L("Between"), m_separatorBox));
    m_separator = new QComboBox(m_separatorBox);
    m_separator->setObjectName(QStringLiteral("BulkRenameSeparator"));
    // The data is the exact text to put between name and number, so "Dash" includes its two
    // spaces.
    m_separator->addItem(L("Space"), QStringLiteral(" "));
    m_separator->addItem(L("Dash"), QStringLiteral(" - "));
    m_separator->addItem(L("Underscore"), QStringLiteral("_"));
    m_separator->addItem(L("Nothing"), QString());
    between->addWidget(m_separator);
    row->addWidget(m_separatorBox);
    row->addStretch(1);
    layout->addWidget(second);
    // activated is sent for a choice by the user, not for setCurrentIndex(), so a render doesn't
    // come back here as an edit.
    connect(m_place, &QComboBox::activated, this,
            [this] { m_model->set(m_model->place, NumberPlace(m_place->currentData().toInt())); });
    connect(m_separator, &QComboBox::activated, this,
            [this] { m_model->set(m_model->separator, m_separator->currentData().toString()); });
    m_updaters.append([this] {
        selectData(m_place, int(m_model->place));
        selectData(m_separator, m_model->separator);
        // With the number instead of the name there are no two parts left to separate.
        m_separatorBox->setVisible(m_model->place != NumberPlace::instead);
    });
    return page;
}

QWidget* BulkRenameView::caseControls() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = columnWidget(this, &layout);
    QHBoxLayout* row = nullptr;
    QWidget* line = rowWidget(page, 8, &row);
    row->addWidget(rowLabel(L("Make it"), line));
    // A button group is exclusive by default, so checking one style unchecks the one before.
    m_cases = new QButtonGroup(this);
    // The titles stay plain literals here and are translated by L() when the button is made. The
    // style's enum value becomes the button id, as with the modes.
    const std::pair<CaseStyle, const char*> styles[] = {{CaseStyle::lower, "lowercase"},
                                                        {CaseStyle::upper, "UPPERCASE"},
                                                        {CaseStyle::title, "Title Case"},
                                                        {CaseStyle::sentence, "Sentence case"}};
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const auto& [style, title] : styles) {
        auto* segment = new QPushButton(L(title), line);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("BulkRenameCase-") + RenameStep::toString(style));
        m_cases->addButton(segment, int(style));
        segments->addWidget(segment);
    }
    row->addLayout(segments);
    auto* note = new QLabel(L("Extensions stay as they are."), line);
    note->setFont(Theme::systemFont(12));
    useSecondaryText(note);
    row->addWidget(note);
    row->addStretch(1);
    layout->addWidget(line);
    connect(m_cases, &QButtonGroup::idClicked, this,
            [this](int id) { m_model->set(m_model->caseStyle, CaseStyle(id)); });
    m_updaters.append([this] {
        // button() gives null for an id that isn't in the group; the checked segment then stays as
        // it is.
        if (QAbstractButton* button = m_cases->button(int(m_model->caseStyle))) {
            const QSignalBlocker block(m_cases);
            button->setChecked(true);
        }
    });
    return page;
}

// Has no updater of its own, because makeDateRow() adds the one for its pickers.
QWidget* BulkRenameView::dateControls() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = columnWidget(this, &layout);
    layout->addWidget(makeDateRow(true));
    return page;
}

QWidget* BulkRenameView::aiControls() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = columnWidget(this, &layout);
    QHBoxLayout* row = nullptr;
    QWidget* line = rowWidget(page, 10, &row);
    auto* stars = new QLabel(line);
    stars->setPixmap(Symbols::icon(QStringLiteral("sparkles")).pixmap(16, 16));
    row->addWidget(stars);
    m_progress = new QProgressBar(line);
    m_progress->setObjectName(QStringLiteral("BulkRenameProgress"));
    m_progress->setFixedWidth(140);
    m_progress->setTextVisible(false);
    row->addWidget(m_progress);
    m_readingText = sideText(QString(), line);
    m_readingText->setObjectName(QStringLiteral("BulkRenameReading"));
    row->addWidget(m_readingText);
    m_stop = new QPushButton(L("Stop"), line);
    m_stop->setObjectName(QStringLiteral("BulkRenameStop"));
    row->addWidget(m_stop);
    m_aiNote = sideText(
        L("Names suggested from what each file says, on this computer. Click a new name to change it."),
        line);
    row->addWidget(m_aiNote);
    row->addStretch(1);
    layout->addWidget(line);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stopSuggestions(); });
    // The line has two states: while suggestions run it shows the bar, the count and Stop, and
    // otherwise only the note beside the icon.
    m_updaters.append([this] {
        const bool running = m_model->suggesting;
        const qsizetype files = m_model->urls.size();
        m_progress->setVisible(running);
        m_readingText->setVisible(running);
        m_stop->setVisible(running);
        m_aiNote->setVisible(!running);
        // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1
        // even without files.
        m_progress->setRange(0, int(std::max<qsizetype>(files, 1)));
        // QProgressBar ignores a value outside its range, so the count is capped at the number of
        // files. With 8 files and 3 done the bar stands at 3, and the text below counts the one in
        // progress: "Reading 4 of 8…".
        m_progress->setValue(int(std::min<int64_t>(m_model->suggestedCount, files)));
        m_readingText->setText(
            L("Reading %1 of %2…", QLocale().toString(m_model->suggestedCount + 1), QLocale().toString(files)));
    });
    return page;
}

// Called once for the pattern page and once for the number page. The two rows have separate
// widgets but share the model fields, so an edit in one shows in the other after a render. They
// also share object names; numberingRow() tells them apart.
QWidget* BulkRenameView::makeNumberingRow() {
    QHBoxLayout* row = nullptr;
    QWidget* line = rowWidget(this, 8, &row);
    line->setObjectName(QStringLiteral("BulkRenameNumbering"));
    row->addWidget(rowLabel(L("Numbers"), line));
    // Whole numbers in the user's number format, negative ones and zero too.
    auto numberField = [this, line, row](const QString& side, int width, int64_t BulkRenameModel::*field,
                                         const QString& name) {
        row->addWidget(sideText(side, line));
        auto* edit = new QLineEdit(line);
        edit->setObjectName(name);
        edit->setFixedWidth(width);
        // Text that isn't a whole number, such as an empty field or a lone "-", isn't written: the
        // model keeps the last good number while the user goes on typing.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            bool ok = false;
            const qlonglong value = QLocale().toLongLong(text, &ok);
            // The member pointer lets one function serve both start and step. It needs the raw
            // pointer because shared_ptr has no ->* operator.
            if (ok) m_model->set(m_model.get()->*field, int64_t(value));
        });
        m_updaters.append([this, edit, field] {
            bool ok = false;
            const qlonglong shown = QLocale().toLongLong(edit->text(), &ok);
            // Compares numbers and not text, so a typed "007" isn't rewritten as "7" under the
            // cursor. Text that can't be read is replaced by the model's number at the next
            // render, whatever caused it.
            if (!ok || shown != m_model.get()->*field)
                edit->setText(QLocale().toString(qlonglong(m_model.get()->*field)));
        });
        row->addWidget(edit);
    };
    numberField(L("Start at"), 56, &BulkRenameModel::start, QStringLiteral("BulkRenameStart"));
    numberField(L("Go up by"), 48, &BulkRenameModel::step, QStringLiteral("BulkRenameStep"));
    row->addWidget(sideText(L("Digits"), line));
    auto* digits = new QComboBox(line);
    digits->setObjectName(QStringLiteral("BulkRenameDigits"));
    // The value is a count of digits, so "001" stands for 3; -1 marks "As needed".
    const std::pair<const char*, int> widths[] = {
        {"As needed", -1}, {"1", 1}, {"01", 2}, {"001", 3}, {"0001", 4}};
    for (const auto& [title, value] : widths)
        digits->addItem(L(title), value);
    row->addWidget(digits);
    row->addStretch(1);
    connect(digits, &QComboBox::activated, this,
            [this, digits] { m_model->set(m_model->digits, int64_t(digits->currentData().toInt())); });
    m_updaters.append([this, digits] { selectData(digits, int(m_model->digits)); });
    return line;
}

// With showPlace the row also asks on which side of the name the date goes. The pattern page
// leaves this out, since the place of {date} in the pattern already says it.
QWidget* BulkRenameView::makeDateRow(bool showPlace) {
    QHBoxLayout* row = nullptr;
    QWidget* line = rowWidget(this, 8, &row);
    row->addWidget(rowLabel(L("Date"), line));
    auto* source = new QComboBox(line);
    source->setObjectName(QStringLiteral("BulkRenameDateSource"));
    const std::pair<DateSource, const char*> sources[] = {
        {DateSource::best, "Photo or PDF date"},         {DateSource::taken, "Date taken (photos)"},
        {DateSource::pdfCreated, "Date created (PDFs)"}, {DateSource::modified, "Date modified"},
        {DateSource::created, "Date created"},           {DateSource::today, "Today"}};
    for (const auto& [value, title] : sources)
        source->addItem(L(title), int(value));
    row->addWidget(source);
    row->addWidget(sideText(L("as"), line));
    auto* format = new QComboBox(line);
    format->setObjectName(QStringLiteral("BulkRenameDateFormat"));
    // The examples are written once, when the row is built, and aren't refreshed by render(). The
    // raw format travels as item data.
    for (const QString& pattern : dateFormats)
        format->addItem(example(pattern), pattern);
    row->addWidget(format);
    // Stays null without showPlace. The updater captures the pointer either way, so it must test
    // it before use.
    QComboBox* place = nullptr;
    if (showPlace) {
        place = new QComboBox(line);
        place->setObjectName(QStringLiteral("BulkRenameDatePlace"));
        // The data is the value of dateAtEnd: false for before the name, true for after it.
        place->addItem(L("Before the name"), false);
        place->addItem(L("After the name"), true);
        row->addWidget(place);
        connect(place, &QComboBox::activated, this,
                [this, place] { m_model->set(m_model->dateAtEnd, place->currentData().toBool()); });
    }
    row->addStretch(1);
    connect(source, &QComboBox::activated, this,
            [this, source] { m_model->set(m_model->dateSource, DateSource(source->currentData().toInt())); });
    connect(format, &QComboBox::activated, this,
            [this, format] { m_model->set(m_model->dateFormat, format->currentData().toString()); });
    m_updaters.append([this, source, format, place] {
        selectData(source, int(m_model->dateSource));
        selectData(format, m_model->dateFormat);
        if (place) selectData(place, m_model->dateAtEnd);
    });
    return line;
}

void BulkRenameView::render() {
    // If something below makes the model signal again, the nested call is dropped, not queued. The
    // flag is cleared only at the end, so an early return added in between would stop all later
    // renders.
    if (m_rendering) return;
    m_rendering = true;
    if (QAbstractButton* segment = m_modes->button(int(m_model->mode))) {
        // The button group is blocked so that checking the segment from here sends none of the
        // group's signals.
        const QSignalBlocker block(m_modes);
        segment->setChecked(true);
    }
    m_controls->setCurrentIndex(int(BulkRenameModel::allModes().indexOf(m_model->mode)));
    // Runs the updaters of all pages, not just the visible one, so a page is already up to date
    // when its mode is chosen. They run in the order they were added.
    for (const auto& update : m_updaters)
        update();

    // The newest plan the model has, for the table and the footer; until the
    // first is in they stay as while dates are read, and Rename waits.
    const std::optional<RenamePlan>& shown = m_model->shownPlan();
    // Without a plan an empty one takes its place, so the table and the texts need no special
    // case. The test of shown further down still tells the two apart and keeps the button
    // disabled.
    const RenamePlan plan = shown.value_or(RenamePlan());
    m_table->setPlan(plan);
    m_message->setText(messageFor(plan, m_model->failure));
    // Either a failure or a problem in the plan turns on the icon and the warning colour, the same
    // two cases that messageFor() puts into words.
    const bool warning = m_model->failure || !plan.problems().isEmpty();
    m_warning->setVisible(warning);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText,
                     warning ? PageNotice::color(PageNotice::Tone::bad) : Theme::secondaryText());
    m_message->setPalette(palette);
    m_rename->setText(buttonTitle(plan));
    // Each condition can hold the button back alone: no plan yet, a plan that isn't valid,
    // suggestions or a rename still running, or dates still to come. A failure isn't among them,
    // so after one the user can press Rename again if the rest allows it.
    m_rename->setEnabled(shown && plan.isValid() && !m_model->suggesting && !m_model->renaming &&
                         !m_model->datesPending());
    m_rendering = false;
}

// Opening the page.

std::shared_ptr<BulkRenameModel>& BulkRename::current() {
    // Created empty on the first call and filled by show(). The reference lets a caller replace or
    // clear the model; until then it keeps the last model alive, even after its window is closed.
    static std::shared_ptr<BulkRenameModel> model;
    return model;
}

// Starts with a new model on each call, so no settings carry over from an earlier page. Replacing
// current() gives up one owner of the old model, but an old page holds its own share until it is
// destroyed.
std::shared_ptr<BulkRenameModel> BulkRename::show(const QList<QUrl>& urls) {
    auto model = std::make_shared<BulkRenameModel>(urls);
    current() = model;
    // Closes a page still open under this identifier before the new one is requested, since that
    // page is bound to the old model.
    ToolWindow::close(identifier);
    // The function that makes the page captures the shared pointer by value, so the model lives at
    // least until the page has taken its own share.
    ToolWindow::show(identifier, L("Rename"), QSize(), nullptr,
                     [model] { return static_cast<QWidget*>(new BulkRenameView(model)); });
    return model;
}

} // namespace kestrove
