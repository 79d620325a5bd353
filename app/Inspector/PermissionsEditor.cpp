/*
 * Reads the owner, group and mode of the inspected items on a worker, builds the permission
 * controls from the result on the main thread, and writes changed modes back on workers. The
 * constructor starts the reading, so the boxes exist only once built() has been emitted. A click
 * collects all boxes into one pair of set and clear bits, which is merged into each item's own
 * mode, so execute and special bits survive. One flag decides whether that merge is applied
 * directly or through the privileged runner. Applying to enclosed items runs apart from the editor
 * and may finish after it is gone.
 */
#include "Inspector/PermissionsEditor.h"

#include "Design/InspectorParts.h"
#include "FileCore/FileItem.h"
#include "FileOps/Transfer/ModeChanges.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/Accounts.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

namespace kestrove {

namespace Permissions {

int setMode(const QByteArray& path, uint16_t mode) {
    return ModeChanges::setMode(path, mode);
}

// Walks the inside of the folders and derives each new mode from the item's current one. With set
// 0640 and clear 0026, a file of mode 0600 becomes 0640. A folder of mode 0700 first becomes 0740
// and then 0750, because the group may now read it and needs the search bit to enter.
EnclosedResult applyEnclosed(const QList<QUrl>& folders, Bits bits, uid_t owner) {
    const ModeChanges::InsideResult inside =
        ModeChanges::applyInside(folders, owner, [bits](uint32_t current, bool isFolder) {
            const uint16_t mode = newMode(current, bits);
            return isFolder ? enclosedFolderMode(mode) : mode;
        });
    return {inside.changed, inside.failures};
}

} // namespace Permissions

// What the worker hands to the main thread. The defaults describe an unreadable first item, for
// which fill() adds no controls. All fields but the last describe the first item only.
struct PermissionsEditor::Facts {
    bool readable = false;
    uint32_t mode = 0;
    uid_t uid = 0;
    QString owner;
    QString group;
    bool mine = false;
    // True when at least one of the items is a folder that is not a bundle, whichever place it has
    // in the list.
    bool offerEnclosed = false;
};

namespace {

QString userName(uid_t uid) {
    return Accounts::userName(uid);
}

QString groupName(gid_t gid) {
    return Accounts::groupName(gid);
}

// With no colour the label takes the window's text colour, which follows the scheme.
QLabel* smallLabel(const QString& text, double points, const QColor& color = {}) {
    auto* label = new QLabel(text);
    // User and group names are shown literally; with automatic format detection, a name that looks
    // like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(InspectorParts::systemFont(points));
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QPushButton* smallButton(const QString& title, const char* name) {
    auto* button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(InspectorParts::systemFont(11));
    // Keeps the button at its natural width instead of letting the column stretch it.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

} // namespace

PermissionsEditor::PermissionsEditor(const QList<QUrl>& urls, OperationCenter* center, QWidget* parent)
    : QWidget(parent), m_urls(urls), m_center(center), m_layout(new QVBoxLayout(this)) {
    Q_ASSERT(!urls.isEmpty());
    setObjectName(QStringLiteral("permissionsEditor"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    build();
}

OperationCenter& PermissionsEditor::center() const {
    return m_center ? *m_center : OperationCenter::shared();
}

// The worker gets its own copy of the URLs and returns plain values, so it touches no widget.
// Controls are created only in the second function, which receives the finished facts.
void PermissionsEditor::build() {
    const QList<QUrl> urls = m_urls;
    InspectorParts::runOffMain<Facts>(
        this,
        [urls] {
            Facts facts;
            // The constructor's assertion disappears in release builds, and first() on an empty
            // list is undefined, so the empty case ends here as unreadable.
            if (urls.isEmpty()) return facts;
            const std::optional<FileStatus> first = FileStatus::read(FileUrl::path(urls.first()), false);
            if (!first) return facts;
            facts.readable = true;
            facts.mode = first->mode;
            facts.uid = first->uid;
            facts.owner = userName(first->uid);
            facts.group = groupName(first->gid);
            facts.mine = first->uid == Accounts::effectiveUser();
            // One suitable folder is enough to offer the command, so the search stops at the
            // first. Items that can't be read are passed over.
            for (const QUrl& url : urls) {
                const std::optional<FileStatus> item = FileStatus::read(FileUrl::path(url), false);
                if (!item) continue;
                if (item->isDirectory() && !FileItem::isBundleFolder(FileUrl::path(url))) {
                    facts.offerEnclosed = true;
                    break;
                }
            }
            return facts;
        },
        [this](Facts facts) {
            // built() follows even when fill() returned early, so a listener must be ready to find
            // boxes() empty.
            fill(facts);
            Q_EMIT built();
        },
        WorkPools::forUrls(urls));
}

// Must run only once per editor: it appends to m_boxes without clearing, and wantedBits() reads
// just the first three rows.
void PermissionsEditor::fill(const Facts& facts) {
    if (!facts.readable) return;
    const QColor secondary = InspectorParts::secondaryText();
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("permissionsGrid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setVerticalSpacing(4);
    layout->setHorizontalSpacing(10);
    layout->addWidget(smallLabel(QString(), 11, secondary), 0, 0);
    layout->addWidget(smallLabel(QStringLiteral("Read"), 11, secondary), 0, 1, Qt::AlignHCenter);
    layout->addWidget(smallLabel(QStringLiteral("Write"), 11, secondary), 0, 2, Qt::AlignHCenter);
    const QString ownerLabel = facts.owner + QStringLiteral(" (you") +
                               (facts.mine ? QString() : QStringLiteral("r owner")) + QStringLiteral(")");
    const QStringList labels = {ownerLabel, facts.group, QStringLiteral("Everyone")};
    // Owner, group, everyone: the order must match the labels above and the shifts in
    // wantedBits(), or a box would change another class than the one it shows.
    const int shifts[] = {6, 3, 0};
    for (int row = 0; row < 3; ++row) {
        auto* label = smallLabel(labels[row], 12);
        label->setObjectName(QStringLiteral("permissionsClass"));
        layout->addWidget(label, row + 1, 0);
        QList<QCheckBox*> pair;
        for (int column = 0; column < 2; ++column) {
            const uint16_t bit =
                column == 0 ? Permissions::readBit(shifts[row]) : Permissions::writeBit(shifts[row]);
            auto* box = new QCheckBox;
            // With mode 0640, the group row tests 040 for reading, which is set, and 020 for
            // writing, which is not.
            box->setChecked(facts.mode & bit);
            box->setEnabled(facts.mine);
            QPointer<PermissionsEditor> self(this);
            // clicked comes from the user's action only, so setting a box from code starts no
            // change.
            connect(box, &QCheckBox::clicked, this, [self] {
                if (self) self->changed();
            });
            layout->addWidget(box, row + 1, column + 1, Qt::AlignHCenter);
            pair.append(box);
        }
        m_boxes.append(pair);
    }
    m_layout->addWidget(grid);

    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(11);
    // The mask drops the file type bits: a regular file's 0100644 is shown as "Mode 644".
    auto* modeLine = smallLabel(QString::asprintf("Mode %o", unsigned(facts.mode & 07777)), 11,
                                InspectorParts::tertiaryText());
    modeLine->setObjectName(QStringLiteral("permissionsMode"));
    modeLine->setFont(mono);
    m_layout->addWidget(modeLine);

    if (!facts.mine) {
        auto* note =
            smallLabel(L("Owned by %1. Changes need administrator rights.", facts.owner), 11, secondary);
        note->setObjectName(QStringLiteral("permissionsOwner"));
        note->setWordWrap(true);
        note->setMaximumWidth(220);
        m_layout->addWidget(note);
        auto* unlock = smallButton(QStringLiteral("Edit with Administrator Rights…"), "permissionsUnlock");
        connect(unlock, &QPushButton::clicked, this, &PermissionsEditor::unlockEditing);
        m_layout->addWidget(unlock);
        auto* own = smallButton(QStringLiteral("Make Me the Owner"), "permissionsTakeOwnership");
        connect(own, &QPushButton::clicked, this, &PermissionsEditor::takeOwnership);
        m_layout->addWidget(own);
    }
    if (facts.offerEnclosed) {
        auto* apply = smallButton(QStringLiteral("Apply to Enclosed Items…"), "permissionsApplyEnclosed");
        connect(apply, &QPushButton::clicked, this, &PermissionsEditor::applyEnclosed);
        m_layout->addWidget(apply);
    }
}

// Each box lands in exactly one of the two masks. Owner read and write plus group read ticked
// gives set 0640 and clear 0026. Without boxes both masks stay zero, and newMode() then keeps the
// permissions as they are.
Permissions::Bits PermissionsEditor::wantedBits() const {
    Permissions::Bits bits;
    const int shifts[] = {6, 3, 0};
    for (qsizetype row = 0; row < m_boxes.size() && row < 3; ++row) {
        for (qsizetype column = 0; column < m_boxes[row].size(); ++column) {
            const uint16_t bit =
                column == 0 ? Permissions::readBit(shifts[row]) : Permissions::writeBit(shifts[row]);
            (m_boxes[row][column]->isChecked() ? bits.set : bits.clear) |= bit;
        }
    }
    return bits;
}

// The boxes are read here, on the main thread, before any worker starts. All six settings go to
// each item, not just the clicked one, so items that differed from the first take over its other
// read and write settings too.
void PermissionsEditor::changed() {
    const Permissions::Bits bits = wantedBits();
    const QList<QUrl> urls = m_urls;
    using Failures = QList<OperationRecord::Failure>;
    if (!m_asAdmin) {
        InspectorParts::changeInOrder<Failures>(
            this,
            [urls, bits] {
                Failures failures;
                for (const QUrl& url : urls) {
                    const QByteArray path = FileUrl::path(url);
                    const std::optional<FileStatus> st = FileStatus::read(path, false);
                    // Items that have vanished and symbolic links are left out without being
                    // reported as failures.
                    if (!st || st->isSymlink()) continue;
                    // The mode is read afresh for each item, so its remaining bits are its own. A
                    // failure is noted and the loop goes on with the next item.
                    if (const int error = Permissions::setMode(path, Permissions::newMode(st->mode, bits)))
                        failures.append({url, QString::fromLocal8Bit(std::strerror(error))});
                }
                return failures;
            },
            [this](Failures failures) {
                if (!failures.isEmpty()) center().report(failures, QStringLiteral("change"));
                Q_EMIT changeFinished();
            },
            WorkPools::forUrls(urls));
        return;
    }
    // The runner is copied before the work starts, so the worker doesn't read the editor's member.
    PrivilegedRunner run =
        m_runPrivileged ? m_runPrivileged : [](const PrivilegedOperation& op) { op.run(); };
    InspectorParts::runOffMain<Failures>(
        this,
        [urls, bits, run] {
            QList<PrivilegedOperation> operations;
            for (const QUrl& url : urls) {
                const std::optional<FileStatus> st = FileStatus::read(FileUrl::path(url), false);
                if (!st || st->isSymlink()) continue;
                operations.append(
                    PrivilegedOperation::setMode(url, Permissions::newMode(st->mode, bits), false));
            }
            // Unlike the direct path, this one stops at the first failure and reports that item
            // alone; operations already run stay in effect.
            for (const PrivilegedOperation& op : operations) {
                try {
                    run(op);
                } catch (const std::exception& error) {
                    const auto* described = dynamic_cast<const Error*>(&error);
                    return Failures{{op.target(), described ? described->description()
                                                            : QString::fromLocal8Bit(error.what())}};
                }
            }
            return Failures{};
        },
        [this](Failures failures) {
            if (!failures.isEmpty()) center().report(failures, QStringLiteral("change"));
            Q_EMIT changeFinished();
        },
        // The items' modes are read on their volume's pool.
        WorkPools::forUrls(urls));
}

// Changes no file by itself. It enables the boxes that fill() disabled and makes later calls of
// changed() take the privileged path.
void PermissionsEditor::unlockEditing() {
    m_asAdmin = true;
    for (const auto& row : m_boxes)
        for (QCheckBox* box : row)
            box->setEnabled(true);
}

// Builds one owner operation per item and leaves running them to the centre.
void PermissionsEditor::takeOwnership() {
    // The user's name is read from the password database, which may be a
    // directory service slow to answer: off the window's thread.
    InspectorParts::runOffMain<QString>(
        this, [] { return userName(Accounts::effectiveUser()); },
        [this](const QString& me) {
            QList<PrivilegedOperation> operations;
            for (const QUrl& url : m_urls)
                operations.append(PrivilegedOperation::setOwner(url, me, std::nullopt, false));
            center().offerAdministrator(operations, QStringLiteral("given to you"));
        },
        WorkPools::system());
}

void PermissionsEditor::applyEnclosed() {
    const int answer = InspectorParts::ask(
        QStringLiteral("Apply these permissions to everything inside?"),
        QStringLiteral(
            "Read and write settings are copied to all files and folders inside. This can't be undone."),
        {QStringLiteral("Apply"), QStringLiteral("Cancel")});
    if (answer != 1000) return;
    // Taken after the question is answered and before the worker starts, since the boxes belong to
    // the main thread.
    const Permissions::Bits bits = wantedBits();
    const QList<QUrl> urls = m_urls;
    // The walk is limited to this user's items, also after unlockEditing().
    const uid_t me = Accounts::effectiveUser();
    // The walk goes on when the inspector moves to another page; its outcome
    // is reported through the centre, which outlives the editor.
    OperationCenter* centre = &center();
    // Tested only in the function queued to the main thread, never on the worker, because the
    // editor can be destroyed at any moment during the walk.
    QPointer<PermissionsEditor> self(this);
    WorkPools::forUrls(urls)->start([urls, bits, me, centre, self] {
        auto result =
            std::make_shared<Permissions::EnclosedResult>(Permissions::applyEnclosed(urls, bits, me));
        // The centre is the receiver rather than the editor, so failures are reported even when
        // the editor no longer exists; only the signal depends on it.
        QMetaObject::invokeMethod(
            centre,
            [centre, self, result] {
                if (!result->failures.isEmpty()) centre->report(result->failures, QStringLiteral("change"));
                if (self) Q_EMIT self->enclosedFinished(result->changed, int(result->failures.size()));
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
