/*
 * Describes how a window is divided, as a recursive value: a node is a pane, a module or a split
 * holding further nodes. The factory functions set the fields that belong to the node's kind, and
 * the queries and the comparison walk the tree by that kind. toJson and fromJson mirror each
 * other, writing a node as an object whose single key names its kind. While decoding, a dotted
 * path is passed down the recursion, and the first problem throws an error carrying it, so no
 * partial layout is returned.
 */
#include "Browser/Window/PaneLayout.h"

#include <QJsonArray>

namespace kestrove {

namespace {

// Encoder and decoder share these keys; changing one makes layouts already written with it
// undecodable.
const QString paneKey = QStringLiteral("pane");
const QString splitKey = QStringLiteral("split");
const QString moduleKey = QStringLiteral("module");

// Joining "split" and "children.0" gives "split.children.0"; at the root there is no leading dot.
QString joined(const QString& path, const QString& key) {
    return path.isEmpty() ? key : path + u'.' + key;
}

using Code = PaneLayout::DecodingError::Code;

// The error carries the container's path, since the message names the missing key. An explicit
// null is not undefined, so it gets through here and fails the caller's type check instead.
QJsonValue field(const QJsonObject& object, const QString& key, const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw PaneLayout::DecodingError(Code::keyNotFound, path,
                                        QStringLiteral("No value associated with key \"%1\".").arg(key));
    return value;
}

// Never returns, so callers can go on to use the value right after their check. The path passed in
// should include the offending field.
[[noreturn]] void mismatch(const QString& path, const char* expected) {
    throw PaneLayout::DecodingError(Code::typeMismatch, path,
                                    QStringLiteral("Expected to decode %1.").arg(QLatin1String(expected)));
}

QString stringField(const QJsonObject& object, const QString& key, const QString& path) {
    const QJsonValue value = field(object, key, path);
    if (!value.isString()) mismatch(joined(path, key), "a string");
    return value.toString();
}

} // namespace

QString PaneLayout::DecodingError::description() const {
    return codingPath.isEmpty() ? detail : detail + QStringLiteral(" (at %1)").arg(codingPath);
}

PaneLayout PaneLayout::pane(QString path, QString mode) {
    PaneLayout layout;
    layout.m_case = Case::pane;
    layout.m_path = std::move(path);
    // m_text is shared between kinds: the mode of a pane, the kind of a module. Read it only
    // together with m_case.
    layout.m_text = std::move(mode);
    return layout;
}

PaneLayout PaneLayout::split(bool vertical, QList<PaneLayout> children, QList<double> fractions) {
    PaneLayout layout;
    layout.m_case = Case::split;
    layout.m_vertical = vertical;
    layout.m_children = std::move(children);
    layout.m_fractions = std::move(fractions);
    return layout;
}

PaneLayout PaneLayout::module(QString kind) {
    PaneLayout layout;
    layout.m_case = Case::module;
    layout.m_text = std::move(kind);
    return layout;
}

// Counts leaves, so a module counts as one too, and a split without children gives 0. A split of a
// pane and a nested split of a module and a pane gives 3.
int PaneLayout::paneCount() const {
    if (m_case != Case::split) return 1;
    int count = 0;
    for (const PaneLayout& child : m_children)
        count += child.paneCount();
    return count;
}

// Depth first in child order, with duplicates kept. A module has no children and so adds nothing,
// which means the list can be shorter than paneCount.
QStringList PaneLayout::folders() const {
    if (m_case == Case::pane) return {m_path};
    QStringList result;
    for (const PaneLayout& child : m_children)
        result += child.folders();
    return result;
}

// The counterpart of folders: here it is panes that fall through to an empty loop.
QStringList PaneLayout::moduleKinds() const {
    if (m_case == Case::module) return {m_text};
    QStringList result;
    for (const PaneLayout& child : m_children)
        result += child.moduleKinds();
    return result;
}

bool PaneLayout::operator==(const PaneLayout& other) const {
    if (m_case != other.m_case) return false;
    switch (m_case) {
    case Case::pane:
        return m_path == other.m_path && m_text == other.m_text;
    case Case::module:
        return m_text == other.m_text;
    case Case::split:
        // Comparing the child lists calls this operator again for the nested nodes. Fractions are
        // compared exactly, so 0.5 and 0.5001 make two layouts different.
        return m_vertical == other.m_vertical && m_children == other.m_children &&
               m_fractions == other.m_fractions;
    }
    return false;
}

// A pane for "/a" in mode "x" becomes {"pane": {"path": "/a", "mode": "x"}}. Children are nested
// in the same form, and their array order is their order in the split.
QJsonObject PaneLayout::toJson() const {
    QJsonObject body;
    switch (m_case) {
    case Case::pane:
        body.insert(QStringLiteral("path"), m_path);
        body.insert(QStringLiteral("mode"), m_text);
        return {{paneKey, body}};
    case Case::module:
        body.insert(QStringLiteral("kind"), m_text);
        return {{moduleKey, body}};
    case Case::split: {
        QJsonArray children;
        for (const PaneLayout& child : m_children)
            children.append(child.toJson());
        QJsonArray fractions;
        for (double f : m_fractions)
            fractions.append(f);
        body.insert(QStringLiteral("vertical"), m_vertical);
        body.insert(QStringLiteral("children"), children);
        body.insert(QStringLiteral("fractions"), fractions);
        return {{splitKey, body}};
    }
    }
    return {};
}

PaneLayout PaneLayout::fromJson(const QJsonValue& value) {
    // The root has an empty path, so an error there is described without a location.
    return fromJson(value, QString());
}

PaneLayout PaneLayout::fromJson(const QJsonValue& value, const QString& codingPath) {
    if (!value.isObject()) mismatch(codingPath, "a layout node");
    const QJsonObject node = value.toObject();
    const bool hasPane = node.contains(paneKey), hasSplit = node.contains(splitKey),
               hasModule = node.contains(moduleKey);
    // Only the three known keys are counted, so an unknown extra key is ignored. An empty object
    // (0) and one with both pane and split (2) are rejected.
    if (int(hasPane) + int(hasSplit) + int(hasModule) != 1)
        throw DecodingError(Code::typeMismatch, codingPath,
                            QStringLiteral("Invalid number of keys found, expected one."));
    const QString key = hasPane ? paneKey : hasSplit ? splitKey : moduleKey;
    // From here on the path includes the kind, so a missing folder in a root pane is reported at
    // "pane".
    const QString path = joined(codingPath, key);
    const QJsonValue bodyValue = node.value(key);
    if (!bodyValue.isObject()) mismatch(path, "a keyed container");
    const QJsonObject body = bodyValue.toObject();

    if (hasPane) {
        // Read into locals one after the other, so when both fields are bad the error is
        // predictably about path; the evaluation order of call arguments is not fixed.
        QString folder = stringField(body, QStringLiteral("path"), path);
        QString mode = stringField(body, QStringLiteral("mode"), path);
        return pane(std::move(folder), std::move(mode));
    }
    if (hasModule) return module(stringField(body, QStringLiteral("kind"), path));

    // Only a split is left at this point. Its three fields are checked before any child is
    // decoded, so a fault in the split itself is reported ahead of one deeper down.
    const QJsonValue vertical = field(body, QStringLiteral("vertical"), path);
    if (!vertical.isBool()) mismatch(joined(path, QStringLiteral("vertical")), "a Boolean");
    const QJsonValue childrenValue = field(body, QStringLiteral("children"), path);
    if (!childrenValue.isArray()) mismatch(joined(path, QStringLiteral("children")), "an array");
    const QJsonValue fractionsValue = field(body, QStringLiteral("fractions"), path);
    if (!fractionsValue.isArray()) mismatch(joined(path, QStringLiteral("fractions")), "an array");

    QList<PaneLayout> children;
    const QJsonArray childArray = childrenValue.toArray();
    // The index goes into the path: a bad mode in the second child is reported at
    // "split.children.1.pane.mode". An exception from a child ends the decoding of the whole tree.
    for (qsizetype i = 0; i < childArray.size(); ++i)
        children.append(fromJson(childArray.at(i), joined(path, QStringLiteral("children.%1").arg(i))));
    QList<double> fractions;
    const QJsonArray fractionArray = fractionsValue.toArray();
    for (qsizetype i = 0; i < fractionArray.size(); ++i) {
        if (!fractionArray.at(i).isDouble())
            mismatch(joined(path, QStringLiteral("fractions.%1").arg(i)), "a number");
        fractions.append(fractionArray.at(i).toDouble());
    }
    return split(vertical.toBool(), std::move(children), std::move(fractions));
}

} // namespace kestrove
