/*
 * Builds a tree of shared nodes from an XML body in one forward pass and looks up direct children
 * by name. Ownership runs downward: the returned pointer holds the root and each node holds its
 * children, while the stack of open elements in parse() only borrows them.
 */
#include "FileCore/Remote/XMLElementNode.h"

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QXmlStreamReader>

namespace kestrove {

XMLElementNode::~XMLElementNode() {
    // Children are taken apart one level at a time from a list of our own, so
    // a deep tree never recurses through the destructors.
    QList<Pointer> pending = std::move(children);
    children.clear();
    while (!pending.isEmpty()) {
        Pointer node = pending.takeLast();
        // A node held by someone else keeps its children; one held by `pending` alone dies at the
        // end of this round, so its children are moved out first.
        if (node.use_count() == 1) {
            pending.append(std::move(node->children));
            node->children.clear();
        }
    }
}

XMLElementNode::Pointer XMLElementNode::parse(const QByteArray& data) {
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(true);
    // No resolver is set, so external entities stay unresolved and are dropped.
    reader.setEntityResolver(nullptr);
    reader.setEntityExpansionLimit(int(entityExpansionLimit));

    Pointer root;
    QList<XMLElementNode*> stack;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Checked before the push: a 64th open element is accepted, a 65th throws.
            if (stack.size() >= depthLimit)
                throw RemoteError::invalidResponse(
                    QStringLiteral("XML (elements nested more than %1 deep)").arg(depthLimit));
            auto node = std::make_shared<XMLElementNode>();
            QString qualified = reader.name().toString();
            // Keeps what follows the last colon, "D:href" giving "href"; a name made of colons
            // alone yields no pieces and stays whole.
            const QStringList pieces = qualified.split(u':', Qt::SkipEmptyParts);
            node->name = pieces.isEmpty() ? qualified : pieces.last();
            if (!reader.namespaceUri().isEmpty()) node->namespaceURI = reader.namespaceUri().toString();
            if (!stack.isEmpty())
                stack.last()->children.append(node);
            else if (!root)
                root = node;
            stack.append(node.get());
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!stack.isEmpty()) stack.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text can arrive in pieces around child elements, so "a<b/>c" leaves "ac" in the
            // parent.
            if (!stack.isEmpty()) stack.last()->text += reader.text();
            break;
        default:
            break;
        }
    }
    // An error also ends the loop, possibly with a partial tree in `root`, which is dropped here.
    if (reader.hasError() || !root) {
        const QString detail = reader.hasError() ? reader.errorString() : QStringLiteral("empty document");
        throw RemoteError::invalidResponse(QStringLiteral("XML (") + detail + u')');
    }
    return root;
}

XMLElementNode::Pointer XMLElementNode::child(const QString& childName) const {
    for (const Pointer& c : children)
        if (c->name == childName) return c;
    return nullptr;
}

QList<XMLElementNode::Pointer> XMLElementNode::all(const QString& childName) const {
    QList<Pointer> out;
    for (const Pointer& c : children)
        if (c->name == childName) out.append(c);
    return out;
}

} // namespace kestrove
