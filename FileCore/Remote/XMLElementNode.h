#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kestrove {

// The element tree of an S3 or WebDAV reply, searched by local name.
// Attributes, comments and processing instructions are dropped. External
// entities are never fetched, entity expansion is bounded, and so is the
// depth of nesting. A tree of any depth is destroyed without recursion.
class XMLElementNode {
public:
    using Pointer = std::shared_ptr<XMLElementNode>;

    XMLElementNode() = default;
    XMLElementNode(const XMLElementNode&) = delete;
    XMLElementNode& operator=(const XMLElementNode&) = delete;
    ~XMLElementNode();

    QString name; // local name, without prefix
    std::optional<QString> namespaceURI;
    QString text; // direct character data and CDATA, untrimmed
    QList<Pointer> children;

    // Throws RemoteError::invalidResponse("XML (…)") when the body isn't a
    // well-formed document with a root element, or nests elements deeper
    // than `depthLimit`.
    static Pointer parse(const QByteArray& data);

    // First direct child with that exact name, or null.
    Pointer child(const QString& name) const;
    // Every direct child with that exact name, in document order.
    QList<Pointer> all(const QString& name) const;

    // Characters one document may produce by expanding entities.
    static constexpr qint64 entityExpansionLimit = 4096;
    // Elements one inside another, the root counting as one. Replies of S3
    // and WebDAV servers nest a handful.
    static constexpr int depthLimit = 64;
};

} // namespace kestrove
