#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrove {

// The saved shape of a window's pane tree: folder panes (folder path and
// view-mode name), splits (orientation, children, the share of the split's
// length each child had) and module panes (their kind). Stored as JSON with
// one case key per node: {"pane":{"path","mode"}}, {"split":{"vertical",
// "children","fractions"}}, {"module":{"kind"}}. Names and kinds are kept as
// written; unknown ones are dealt with when the layout is applied.
class PaneLayout {
public:
    enum class Case : uint8_t { pane, split, module };

    // Why a stored layout could not be read.
    class DecodingError : public Error {
    public:
        enum class Code : uint8_t { typeMismatch, keyNotFound, dataCorrupted };
        DecodingError(Code code, QString codingPath, QString detail)
            : code(code), codingPath(std::move(codingPath)), detail(std::move(detail)) {}
        QString description() const override;

        Code code;
        QString codingPath; // the keys and indexes down to the failing node, joined by "."
        QString detail;
    };

    PaneLayout() = default; // a pane with an empty path and mode
    static PaneLayout pane(QString path, QString mode);
    static PaneLayout split(bool vertical, QList<PaneLayout> children, QList<double> fractions);
    static PaneLayout module(QString kind);

    Case kind() const { return m_case; }
    // pane
    const QString& path() const { return m_path; }
    const QString& mode() const { return m_text; }
    // split
    bool isVertical() const { return m_vertical; }
    const QList<PaneLayout>& children() const { return m_children; }
    const QList<double>& fractions() const { return m_fractions; }
    // module
    const QString& moduleKind() const { return m_text; }

    // Leaves: panes and modules alike.
    int paneCount() const;
    // Paths of the pane leaves, depth first.
    QStringList folders() const;
    // Kinds of the module leaves, depth first.
    QStringList moduleKinds() const;

    bool operator==(const PaneLayout& other) const;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static PaneLayout fromJson(const QJsonValue& value);

private:
    static PaneLayout fromJson(const QJsonValue& value, const QString& codingPath);

    Case m_case = Case::pane;
    QString m_path;
    QString m_text; // the view-mode name of a pane, the kind of a module
    bool m_vertical = true;
    QList<PaneLayout> m_children;
    QList<double> m_fractions;
};

} // namespace kestrove
