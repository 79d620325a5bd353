/*
 * Parses small XML documents with XMLElementNode::parse and checks the tree that comes back: names
 * without prefix, namespace, joined text and children in document order. Other tests cover what
 * the parser must refuse, where broken markup, runaway entities and too much nesting end in
 * RemoteError instead of a partial tree. The last test links its nodes by hand, since it needs a
 * depth that parse rejects. The tests share no state.
 */
#include "FileCore/Remote/XMLElementNode.h"
#include "FileCore/Remote/RemoteFileSystem.h"

#include <gtest/gtest.h>

using namespace kestrove;

TEST(XMLElementNode, ReadsNamespacedS3Listing) {
    const auto root = XMLElementNode::parse(
        "<?xml version=\"1.0\"?>\n<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
        "  <Name>b</Name>\n  <Contents><Key>a</Key></Contents>\n  <Contents><Key>b</Key></Contents>\n"
        "</ListBucketResult>");
    EXPECT_EQ(root->name, QStringLiteral("ListBucketResult"));
    EXPECT_EQ(root->namespaceURI, QStringLiteral("http://s3.amazonaws.com/doc/2006-03-01/"));
    // ASSERT, because the next check dereferences this child. child() gives the first match, so of
    // the two Contents it is the one with Key "a".
    ASSERT_TRUE(root->child(QStringLiteral("Contents")));
    EXPECT_EQ(root->child(QStringLiteral("Contents"))->child(QStringLiteral("Key"))->text,
              QStringLiteral("a"));
    const auto all = root->all(QStringLiteral("Contents"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1]->child(QStringLiteral("Key"))->text, QStringLiteral("b"));
    EXPECT_FALSE(root->child(QStringLiteral("contents"))); // names are case-sensitive
    EXPECT_TRUE(root->all(QStringLiteral("Missing")).isEmpty());
    // Indentation stays in the text of elements with children.
    EXPECT_TRUE(root->text.contains(u'\n'));
}

TEST(XMLElementNode, PrefixedNamesAreFoundByLocalName) {
    const auto root = XMLElementNode::parse(
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href></D:response></D:multistatus>");
    EXPECT_EQ(root->name, QStringLiteral("multistatus"));
    EXPECT_EQ(root->namespaceURI, QStringLiteral("DAV:"));
    EXPECT_EQ(root->child(QStringLiteral("response"))->child(QStringLiteral("href"))->text,
              QStringLiteral("/a"));
}

TEST(XMLElementNode, TextJoinsCharactersEntitiesAndCData) {
    const auto root = XMLElementNode::parse("<r attr=\"x\">one &amp; <c/>two<![CDATA[ <three> ]]>four</r>");
    // Joined in document order: "one ", "&", " ", "two", " <three> ", "four". The empty <c/> adds
    // no text but stays in children.
    EXPECT_EQ(root->text, QStringLiteral("one & two <three> four"));
    ASSERT_EQ(root->children.size(), 1);
    EXPECT_EQ(root->children[0]->name, QStringLiteral("c"));
}

TEST(XMLElementNode, FailsOnMalformedOrEmptyDocuments) {
    // In turn: nothing, only blanks, a wrong end tag, no root element, and U+0001, a character XML
    // 1.0 forbids.
    for (const char* body : {"", "   ", "<a><b></a>", "just text", "<a>\x01</a>"}) {
        try {
            XMLElementNode::parse(QByteArray(body));
            // Reached only when parse returned; without it a body accepted by mistake would pass
            // unnoticed.
            ADD_FAILURE() << "parsed: " << body;
        } catch (const RemoteError& e) {
            EXPECT_EQ(e.code, RemoteError::Code::invalidResponse);
            EXPECT_TRUE(e.text.startsWith(QStringLiteral("XML ("))) << e.text.toStdString();
        }
    }
}

TEST(XMLElementNode, NeverFetchesExternalEntities) {
    // A local file the entity points at must not show up anywhere.
    const auto root = XMLElementNode::parse(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>\n"
        "<r><v>before&ext;after</v></r>");
    // The entity adds nothing, yet the document still parses and the text on both sides of it is
    // joined.
    EXPECT_EQ(root->child(QStringLiteral("v"))->text, QStringLiteral("beforeafter"));
}

TEST(XMLElementNode, BoundsEntityExpansion) {
    // "Billion laughs": each level multiplies the text by ten.
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY l0 \"ha\">\n";
    // Each entity names the one before it ten times, so l9 stands for 10^9 copies of "ha", two
    // billion characters from a document under one kilobyte.
    for (int i = 1; i <= 9; ++i) {
        doc += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            doc += "&l" + QByteArray::number(i - 1) + ';';
        doc += "\">\n";
    }
    doc += "]>\n<r>&l9;</r>";
    EXPECT_THROW(XMLElementNode::parse(doc), RemoteError);

    // A small internal entity still expands.
    const auto root = XMLElementNode::parse("<!DOCTYPE r [<!ENTITY e \"ok\">]><r>&e;</r>");
    EXPECT_EQ(root->text, QStringLiteral("ok"));
}

TEST(XMLElementNode, RefusesNestingDeeperThanTheLimit) {
    // The depth counts the root: nested(2) is <e><e>x</e></e>.
    const auto nested = [](int depth) {
        QByteArray doc;
        for (int i = 0; i < depth; ++i)
            doc += "<e>";
        doc += "x";
        for (int i = 0; i < depth; ++i)
            doc += "</e>";
        return doc;
    };
    struct Case {
        int depth;
        bool parses;
    };
    for (const Case c : {Case{XMLElementNode::depthLimit, true}, Case{XMLElementNode::depthLimit + 1, false},
                         Case{250000, false}}) {
        SCOPED_TRACE(c.depth);
        try {
            const auto root = XMLElementNode::parse(nested(c.depth));
            EXPECT_TRUE(c.parses);
            auto node = root;
            while (!node->children.isEmpty())
                node = node->children.first();
            EXPECT_EQ(node->text, QStringLiteral("x"));
        } catch (const RemoteError& e) {
            EXPECT_FALSE(c.parses);
            EXPECT_EQ(e.code, RemoteError::Code::invalidResponse);
            // Other bad documents give the same code, so the message has to show that depth was
            // the reason.
            EXPECT_TRUE(e.text.contains(QStringLiteral("nested"))) << e.text.toStdString();
        }
    }
}

TEST(XMLElementNode, ADeepTreeIsDestroyedWithoutRecursion) {
    // Built by hand, past what the parser allows; a recursive destructor
    // would overflow the stack long before half a million levels.
    auto root = std::make_shared<XMLElementNode>();
    XMLElementNode* last = root.get();
    for (int i = 0; i < 500000; ++i) {
        auto child = std::make_shared<XMLElementNode>();
        // Taken before the move, which leaves child null. The raw pointer stays good because the
        // parent's list now owns the node.
        XMLElementNode* next = child.get();
        last->children.append(std::move(child));
        last = next;
    }
    // A branch still held elsewhere outlives the tree.
    const XMLElementNode::Pointer kept = root->children.first()->children.first();
    // Frees only the root and its first child. The 499,998 levels below kept go when kept leaves
    // scope, and that is where the long chain is really taken down.
    root.reset();
    EXPECT_EQ(kept->children.size(), 1);
}
