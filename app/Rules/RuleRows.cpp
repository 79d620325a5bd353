/*
 * Builds the lines in which a rule's conditions and actions are edited, and converts between typed
 * text and stored values. A row reads its value through its binding, selects the matching kind and
 * has rebuildEditor() call the subclass's buildEditor() for the controls of that kind. An edit
 * then writes a whole new value back through the same binding. Choosing a kind stores its default
 * first and rebuilds afterwards, so the new controls show what is stored. Labels, menu data and
 * the numeric values of the Case enums are linked by plain integers and must stay in step.
 */
#include "Rules/RuleRows.h"

#include "Design/Symbols.h"
#include "FileOps/Rules/RuleText.h"
#include "Support/Desk.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrove {

using Condition = Rule::Condition;
using Action = Rule::Action;

namespace RuleKinds {

// Trailing slashes go because defaultAction() appends "/Documents" to the result: "/home/u/" gives
// "/home/u". The size check keeps a bare "/" from becoming an empty path.
QString home() {
    QByteArray path = SupportPaths::home();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return FileName::decode(path);
}

// A label's position becomes the data of its menu item and is later cast to Condition::Case.
// Moving or inserting a label without the same change to the enum makes the menu store another
// kind than it names.
QStringList conditionLabels() {
    return {QStringLiteral("name contains"),   QStringLiteral("name matches"),
            QStringLiteral("extension is"),    QStringLiteral("kind is"),
            QStringLiteral("size over (MB)"),  QStringLiteral("size under (MB)"),
            QStringLiteral("not changed for (days)"), QStringLiteral("downloaded from"),
            QStringLiteral("has tag"),         QStringLiteral("is (in plain words)")};
}

// Tied to Action::Case by position in the same way: the label at position 4 must describe the case
// whose value is 4.
QStringList actionLabels() {
    return {QStringLiteral("move to"),      QStringLiteral("copy to"),
            QStringLiteral("rename to"),    QStringLiteral("add tag"),
            QStringLiteral("move to Trash"), QStringLiteral("convert picture to"),
            QStringLiteral("compress"),     QStringLiteral("notify me"),
            QStringLiteral("move to Trash after")};
}

// The inverse of the cast in defaultCondition(), so a stored condition finds its own menu item
// again.
int index(const Condition& condition) {
    return int(condition.type);
}

int index(const Action& action) {
    return int(action.type);
}

// Sizes are given in bytes although the field shows megabytes: 10000000 appears as 10. An index
// that matches no case falls through to the last return, an empty "name contains".
Condition defaultCondition(int index) {
    switch (Condition::Case(index)) {
    case Condition::Case::nameContains: return Condition::nameContains(QString());
    case Condition::Case::nameMatches: return Condition::nameMatches(QString());
    case Condition::Case::extensionIs: return Condition::extensionIs({QStringLiteral("pdf")});
    case Condition::Case::kindIs: return Condition::kindIs(SearchQuery::Kind::pdf);
    case Condition::Case::sizeOver: return Condition::sizeOver(10000000);
    case Condition::Case::sizeUnder: return Condition::sizeUnder(1000000);
    case Condition::Case::olderThanDays: return Condition::olderThanDays(30);
    case Condition::Case::downloadedFrom: return Condition::downloadedFrom(QString());
    case Condition::Case::hasTag: return Condition::hasTag(QStringLiteral("Red"));
    case Condition::Case::words: return Condition::words(QStringLiteral("pdfs older than 30 days"));
    }
    return Condition::nameContains(QString());
}

// The folder kinds store a full path, worked out from home() at the moment the kind is chosen. An
// unmatched index ends as the tag action below the switch.
Action defaultAction(int index) {
    switch (Action::Case(index)) {
    case Action::Case::moveTo: return Action::moveTo(home() + QStringLiteral("/Documents"));
    case Action::Case::copyTo: return Action::copyTo(home() + QStringLiteral("/Documents"));
    case Action::Case::rename: return Action::rename(QStringLiteral("{date} {name}"));
    case Action::Case::addTag: return Action::addTag(QStringLiteral("Blue"));
    case Action::Case::trash: return Action::trash();
    case Action::Case::convertImage: return Action::convertImage(QStringLiteral("jpeg"));
    case Action::Case::compress: return Action::compress();
    case Action::Case::notify: return Action::notify();
    case Action::Case::deleteAfter: return Action::deleteAfter(30);
    }
    return Action::addTag(QStringLiteral("Blue"));
}

// For example " .PDF , ,tar.gz." splits into three pieces and gives "PDF", "" and "tar.gz".
QStringList extensions(const QString& text) {
    QStringList list;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        // Trimming moves two indices inward; the test start < end stops it on a piece made only of
        // blanks, which then yields an empty string.
        while (start < end && blank(piece[start]))
            ++start;
        while (end > start && blank(piece[end - 1]))
            --end;
        // Full stops come second, because the one in " .pdf" is at the edge only once the blank is
        // gone. Blanks are not looked for again, so ". pdf" keeps its inner blank.
        while (start < end && piece[start] == u'.')
            ++start;
        while (end > start && piece[end - 1] == u'.')
            --end;
        list.append(piece.mid(start, end - start));
    }
    return list;
}

// Uses the fewest digits that still identify the double, with the locale's own decimal sign, so
// bytes() can read the text back: 1500000 becomes "1.5" where the sign is a point.
QString megabytesText(int64_t bytes) {
    return QLocale().toString(double(bytes) / 1e6, 'g', QLocale::FloatingPointShortest);
}

// With a point as decimal sign, "1.5" gives 1500000, and "0.0000019" is 1.9 bytes and gives 1.
std::optional<int64_t> bytes(const QString& megabytes) {
    bool ok = false;
    const double value = QLocale().toDouble(megabytes.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    // A finite input can still overflow here, 1e305 for one, hence the second finiteness test. The
    // range test must come before the cast, since converting a double that doesn't fit into
    // int64_t is undefined.
    const double product = std::trunc(value * 1e6);
    // Doubles at the edge of the 64-bit range round up past it: keep clear of it.
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) return std::nullopt;
    return int64_t(product);
}

// Empty text, "30.5" and numbers beyond 64 bits fail the conversion and give no value, which
// numberField takes as "keep what is stored".
std::optional<int64_t> wholeNumber(const QString& text) {
    bool ok = false;
    const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return int64_t(value);
}

QString days(int64_t count) {
    return LN("%n day", "%n days", count);
}

// These lower-case names are what the action stores; the menu shows them in capitals and keeps the
// original as item data.
QStringList imageFormats() {
    return {QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"), QStringLiteral("tiff")};
}

std::optional<QString> askForFolder(QWidget* parent, bool createFolders) {
    Desk::FileQuestion question;
    // The dialog belongs to the top-level window, not to the small row that asked for it.
    question.parent = parent ? parent->window() : nullptr;
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Choose");
    question.newFolders = createFolders;
    const QList<QUrl> chosen = Desk::shared().choose(question); // modal to the whole application
    if (chosen.isEmpty()) return std::nullopt;
    QByteArray path = FileUrl::path(chosen.first());
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    // An empty path counts as no choice, so a caller that gets a value can rely on it not being
    // empty.
    if (path.isEmpty()) return std::nullopt;
    return FileName::decode(path);
}

} // namespace RuleKinds

// --- RuleLine ---

RuleLine::RuleLine(const QStringList& labels, std::function<void()> remove, QWidget* parent)
    : QWidget(parent), m_removeAction(std::move(remove)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("RuleLineKind"));
    m_kind->setFixedWidth(190);
    // The position is stored as item data too, and that number, not the label, is what
    // chooseKind() receives.
    for (int i = 0; i < labels.size(); ++i)
        m_kind->addItem(labels[i], i);
    line->addWidget(m_kind, 0, Qt::AlignVCenter);
    m_editor = new QWidget(this);
    line->addWidget(m_editor, 1, Qt::AlignVCenter);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("RuleLineRemove"));
    m_remove->setAutoRaise(true);
    m_remove->setIcon(Symbols::icon(QStringLiteral("minus.circle")));
    m_remove->setToolTip(L("Remove"));
    if (m_remove->icon().isNull()) m_remove->setText(QStringLiteral("−"));
    line->addWidget(m_remove, 0, Qt::AlignVCenter);
    // The row only reports the click; taking the entry out of the rule is up to the callback.
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (m_removeAction) m_removeAction();
    });
    // activated comes from the user's choice, not from setCurrentIndex(). It also comes when the
    // current kind is picked again, which puts the value back to that kind's default. The default
    // must be stored before the rebuild, because buildEditor() reads it from the binding.
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        chooseKind(m_kind->itemData(index).toInt());
        rebuildEditor();
        Q_EMIT kindChanged();
    });
}

// If no item carries the index, findData() gives -1 and the menu shows no selection.
void RuleLine::selectKind(int index) {
    const QSignalBlocker block(m_kind);
    m_kind->setCurrentIndex(m_kind->findData(index));
}

// The four pointers lead into the editor that is about to be deleted, so they are cleared first.
// buildEditor() sets only those its kind uses; the accessors return null for the others.
void RuleLine::rebuildEditor() {
    m_field = nullptr;
    m_menu = nullptr;
    m_folderButton = nullptr;
    m_stepper = nullptr;
    auto* editor = new QWidget(this);
    auto* box = new QHBoxLayout(editor);
    box->setContentsMargins(0, 0, 0, 0);
    buildEditor(box);
    auto* line = static_cast<QHBoxLayout*>(layout());
    // The new editor takes over the old one's place in the line before the old one is deleted.
    // Deleting at once is possible because the kind menu, whose signal leads here, sits outside
    // the editor.
    line->replaceWidget(m_editor, editor);
    delete m_editor;
    m_editor = editor;
}

// The placeholder doubles as the accessible name, as the field has no label of its own. Adding the
// field to the box also gives it its parent.
QLineEdit* RuleLine::addField(QHBoxLayout* box, const QString& placeholder, const QString& text) {
    auto* field = new QLineEdit(text);
    field->setObjectName(QStringLiteral("RuleLineField"));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    box->addWidget(field, 1);
    m_field = field;
    return field;
}

// --- ConditionRow ---

ConditionRow::ConditionRow(Binding<Condition> condition, std::function<void()> remove, QWidget* parent)
    : RuleLine(RuleKinds::conditionLabels(), std::move(remove), parent), m_condition(std::move(condition)) {
    // Selecting the kind only sets the menu and stores nothing, so opening a rule leaves its
    // conditions as they are.
    selectKind(RuleKinds::index(m_condition.get()));
    rebuildEditor();
}

void ConditionRow::chooseKind(int index) {
    m_condition.set(RuleKinds::defaultCondition(index));
}

void ConditionRow::buildEditor(QHBoxLayout* box) {
    // This copy only fills the controls. The handlers below run later and fetch the current value
    // again, so they don't write back an outdated one.
    const Condition value = m_condition.get();
    using Case = Condition::Case;
    const auto textField = [&](const QString& placeholder) {
        QLineEdit* field = addField(box, placeholder, value.text);
        const Case type = value.type;
        connect(field, &QLineEdit::textEdited, this, [this, type](const QString& text) {
            Condition changed = m_condition.get();
            // The type this field was built for is written together with the text, so the two
            // can't end up mismatched.
            changed.type = type;
            changed.text = text;
            m_condition.set(changed);
        });
    };
    const auto numberField = [&](const QString& placeholder, const QString& shown,
                                 std::function<std::optional<int64_t>(const QString&)> read) {
        QLineEdit* field = addField(box, placeholder, shown);
        // `read` is captured by copy because the handler outlives this call of buildEditor().
        connect(field, &QLineEdit::textEdited, this, [this, read](const QString& text) {
            const std::optional<int64_t> number = read(text);
            if (!number) return; // unreadable text leaves the stored value alone
            Condition changed = m_condition.get();
            changed.number = *number;
            m_condition.set(changed);
        });
    };
    switch (value.type) {
    case Case::nameContains: textField(L("text")); break;
    case Case::nameMatches: textField(L("regular expression")); break;
    case Case::downloadedFrom: textField(L("website")); break;
    case Case::hasTag: textField(L("tag")); break;
    case Case::words: textField(L("pdfs older than 30 days")); break;
    case Case::extensionIs: {
        QLineEdit* field = addField(box, L("pdf, png"), value.extensions.join(QStringLiteral(", ")));
        // The cleaned list is stored but not written back into the field, so typing isn't
        // disturbed: "pdf, " stays on screen while "pdf" and "" are stored.
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_condition.set(Condition::extensionIs(RuleKinds::extensions(text)));
        });
        break;
    }
    case Case::kindIs: {
        m_menu = new QComboBox;
        m_menu->setObjectName(QStringLiteral("RuleLineMenu"));
        for (SearchQuery::Kind kind : SearchQuery::allKinds)
            m_menu->addItem(RuleText::kindName(kind), int(kind));
        m_menu->setCurrentIndex(m_menu->findData(int(value.kind)));
        connect(m_menu, &QComboBox::activated, this, [this](int index) {
            m_condition.set(Condition::kindIs(SearchQuery::Kind(m_menu->itemData(index).toInt())));
        });
        box->addWidget(m_menu);
        box->addStretch(1);
        break;
    }
    case Case::sizeOver:
    case Case::sizeUnder:
        // The stored number is in bytes, the field in megabytes: typing "25" stores 25000000.
        numberField(L("MB"), RuleKinds::megabytesText(value.number),
                    [](const QString& text) { return RuleKinds::bytes(text); });
        break;
    case Case::olderThanDays:
        // Shown and read in the same locale, so the text put in here can be parsed again.
        numberField(L("days"), QLocale().toString(qlonglong(value.number)),
                    [](const QString& text) { return RuleKinds::wholeNumber(text); });
        break;
    }
}

// --- ActionRow ---

ActionRow::ActionRow(Binding<Action> action, std::function<void()> remove, QWidget* parent)
    : RuleLine(RuleKinds::actionLabels(), std::move(remove), parent), m_action(std::move(action)) {
    selectKind(RuleKinds::index(m_action.get()));
    rebuildEditor();
}

void ActionRow::chooseKind(int index) {
    m_action.set(RuleKinds::defaultAction(index));
}

void ActionRow::buildEditor(QHBoxLayout* box) {
    const Action value = m_action.get();
    using Case = Action::Case;
    const Case type = value.type;
    const auto textField = [&](const QString& placeholder) {
        QLineEdit* field = addField(box, placeholder, value.text);
        connect(field, &QLineEdit::textEdited, this, [this, type](const QString& text) {
            Action changed = m_action.get();
            changed.type = type;
            changed.text = text;
            m_action.set(changed);
        });
        return field;
    };
    switch (type) {
    case Case::moveTo:
    case Case::copyTo: {
        QLineEdit* field = textField(L("folder"));
        m_folderButton = new QToolButton;
        m_folderButton->setObjectName(QStringLiteral("RuleLineFolderButton"));
        m_folderButton->setText(QStringLiteral("…"));
        box->addWidget(m_folderButton);
        // The dialog runs while this handler waits, and the editor may be rebuilt meanwhile; the
        // QPointer then turns null and only the stored action is updated.
        connect(m_folderButton, &QToolButton::clicked, this, [this, type, field = QPointer<QLineEdit>(field)] {
            const std::optional<QString> chosen = RuleKinds::askForFolder(this, true);
            if (!chosen) return;
            Action changed = m_action.get();
            changed.type = type;
            changed.text = *chosen;
            m_action.set(changed);
            // setText() doesn't emit textEdited, so the path isn't stored a second time.
            if (field) field->setText(*chosen);
        });
        break;
    }
    case Case::rename: textField(QStringLiteral("{created:yyyy-MM} {name}")); break;
    case Case::addTag: textField(L("tag")); break;
    case Case::convertImage: {
        m_menu = new QComboBox;
        m_menu->setObjectName(QStringLiteral("RuleLineMenu"));
        for (const QString& format : RuleKinds::imageFormats())
            m_menu->addItem(format.toUpper(), format);
        // A format this build doesn't list stays as it is until one is chosen.
        m_menu->setCurrentIndex(m_menu->findData(value.text));
        connect(m_menu, &QComboBox::activated, this, [this](int index) {
            m_action.set(Action::convertImage(m_menu->itemData(index).toString()));
        });
        box->addWidget(m_menu);
        box->addStretch(1);
        break;
    }
    case Case::deleteAfter: {
        m_stepper = new QSpinBox;
        m_stepper->setObjectName(QStringLiteral("RuleLineDays"));
        m_stepper->setRange(1, 3650);
        m_stepper->setSingleStep(1);
        // The spin box draws the number itself, so only the rest may go into the suffix: "30 days"
        // leaves " days". If the translated text doesn't start with the number, all of it follows
        // after a space. The spin box is captured directly because m_stepper changes on a rebuild.
        const auto label = [stepper = m_stepper](int number) {
            // The number, then " day" or " days".
            const QString text = RuleKinds::days(number);
            const QString count = QLocale().toString(number);
            stepper->setSuffix(text.startsWith(count) ? text.mid(count.size()) : u' ' + text);
        };
        // Clamped as a 64-bit value first, so narrowing to int can't overflow: 5000 shows as 3650
        // and 0 as 1. The signal is connected only afterwards, so showing a clamped number doesn't
        // change the rule, and the suffix has to be set by hand once.
        m_stepper->setValue(int(std::clamp<int64_t>(value.number, 1, 3650)));
        label(m_stepper->value());
        connect(m_stepper, &QSpinBox::valueChanged, this, [this, label](int number) {
            label(number);
            m_action.set(Action::deleteAfter(std::max(1, number)));
        });
        box->addWidget(m_stepper);
        box->addStretch(1);
        break;
    }
    // Nothing to edit for these kinds; the stretch just fills the space.
    case Case::trash:
    case Case::compress:
    case Case::notify: box->addStretch(1); break;
    }
}

} // namespace kestrove
