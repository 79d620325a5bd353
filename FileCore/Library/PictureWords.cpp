/*
 * Finds pictures by what was read in them: their text and the labels given to them. Seen reduces
 * both once, to folded text and a set of word stems, and search words pass through the same
 * folding and stemming, so the two sides can be compared directly. A table of related words widens
 * a search word towards the labels, for example from "puppy" to "dog". The table is built once and
 * shared; everything else works on its arguments alone.
 */
#include "FileCore/Library/PictureWords.h"

#include "FileCore/NameKey.h"

#include <initializer_list>

namespace kestrove::PictureWords {

namespace {

struct Group {
    std::initializer_list<const char*> words;
    std::initializer_list<const char*> related;
};

// The words on the left become keys exactly as written but are looked up folded, so they must be
// entered in folded form. Those on the right are folded and stemmed by meanings and may be
// plurals.
QHash<QString, QStringList> makeAlso() {
    // Every word on the left gets the list on the right; no word is on the
    // left of two groups.
    static const Group groups[] = {
        {{"shirt", "tshirt", "t-shirt", "tee", "blouse", "sweater", "jumper", "sweatshirt", "outfit",
          "clothes"},
         {"clothing", "people", "hoodie", "jacket", "suit"}},
        {{"coat"}, {"jacket", "clothing", "lab coat"}},
        {{"trousers", "pants", "denim"}, {"jeans", "clothing"}},
        {{"dress"}, {"gown", "wedding dress", "clothing", "sari", "kimono"}},
        {{"person", "man", "woman", "men", "women", "guy", "girl", "boy", "lady", "human", "selfie",
          "portrait", "face"},
         {"people", "adult", "teen"}},
        {{"kid", "children", "toddler"}, {"child", "baby"}},
        {{"family", "friends"}, {"people", "crowd"}},
        {{"puppy", "doggy", "pup"}, {"dog", "canine"}},
        {{"kitty"}, {"cat", "kitten", "feline"}},
        {{"pet"}, {"dog", "cat", "rabbit", "hamster", "bird"}},
        {{"auto", "automobile"}, {"car", "vehicle"}},
        {{"bike"}, {"bicycle", "motorcycle", "cycling"}},
        {{"plane", "flight", "jet"}, {"airplane", "aircraft"}},
        {{"ship"}, {"boat", "cruise ship", "watercraft", "warship"}},
        {{"sea", "seaside", "coast"}, {"ocean", "beach", "shore"}},
        {{"meal", "lunch", "dinner", "breakfast", "dish", "snack"}, {"food", "plate"}},
        {{"woods"}, {"forest", "tree"}},
        {{"nature", "landscape", "scenery"}, {"outdoor", "mountain", "forest", "land", "vegetation"}},
        {{"city", "town", "downtown"}, {"cityscape", "street", "building", "skyscraper"}},
        {{"house"}, {"house single", "domicile"}},
        {{"sunset", "sunrise", "dusk", "dawn"}, {"sunset sunrise"}},
        {{"night"}, {"night sky", "nightclub"}},
        {{"party", "birthday"}, {"celebration", "birthday cake", "balloon"}},
        {{"phone", "iphone", "mobile", "smartphone"}, {"phone"}},
        {{"pc", "mac", "macbook", "notebook"}, {"computer", "laptop"}},
        {{"monitor"}, {"computer monitor", "television"}},
        {{"drawing", "sketch", "cartoon", "illustration"}, {"illustrations", "art", "painting"}},
        {{"graph"}, {"chart", "diagram"}},
        {{"cash"}, {"money", "currency", "coin"}},
        {{"glasses", "spectacles"}, {"eyeglasses", "sunglasses"}},
        {{"trainers", "sneakers", "boots"}, {"shoes", "sneaker", "boot", "footwear"}},
        {{"tv"}, {"television"}},
        {{"couch"}, {"sofa"}},
        {{"gray"}, {"grey"}},
        {{"violet", "lilac", "lavender"}, {"purple"}},
        {{"magenta", "fuchsia"}, {"pink"}},
        {{"navy", "teal", "cyan", "turquoise", "aqua"}, {"blue"}},
        {{"beige", "khaki"}, {"brown"}},
        {{"gold", "golden"}, {"yellow"}},
        {{"maroon", "crimson", "scarlet"}, {"red"}},
    };
    QHash<QString, QStringList> table;
    for (const Group& group : groups) {
        QStringList related;
        for (const char* word : group.related)
            related.append(QString::fromLatin1(word));
        // Inserting replaces an earlier list, so a word on the left of two groups would keep only
        // the later one's related words.
        for (const char* word : group.words)
            table.insert(QString::fromLatin1(word), related);
    }
    return table;
}

QString stemOfFolded(const QString& folded) {
    // Cuts one plural "s": "cats" gives "cat", while "bus" is too short and "dress" ends in "ss".
    // The stem need not be a real word ("glasses" gives "glasse"), because search words and labels
    // are cut alike.
    if (folded.size() >= 4 && folded.endsWith(u's') && !folded.endsWith(u"ss")) return folded.chopped(1);
    return folded;
}

} // namespace

// The function needs its namespace here, since inside the constructor plain `names` means the
// member.
Seen::Seen(const QString& text, const QStringList& labels)
    : text(NameKey::fold(text)), names(PictureWords::names(labels)) {}

const QHash<QString, QStringList>& also() {
    static const QHash<QString, QStringList> table = makeAlso();
    return table;
}

QString stem(const QString& text) {
    return stemOfFolded(NameKey::fold(text));
}

// The stems a label may have to satisfy a word: its own and those of its related words. Related
// words are not looked up in turn, so a meaning reaches one step only. A word that folds to
// nothing has no meanings.
QSet<QString> meanings(const QString& word) {
    const QString folded = NameKey::fold(word);
    const QString stemmed = stemOfFolded(folded);
    if (stemmed.isEmpty()) return {};
    QSet<QString> answer{stemmed};
    const QHash<QString, QStringList>& table = also();
    // Both forms are needed: "trousers" is a key only with its "s", while "shirts" is found only
    // as "shirt". When the two are equal, the second pass adds nothing new to the set.
    for (const QString& key : {folded, stemmed}) {
        const auto found = table.constFind(key);
        if (found == table.constEnd()) continue;
        for (const QString& related : *found)
            answer.insert(stem(related));
    }
    return answer;
}

QSet<QString> names(const QStringList& labels) {
    QSet<QString> answer;
    for (const QString& label : labels) {
        answer.insert(stem(label));
        // A label of several words counts as a whole and by its parts: "wedding dress" gives
        // "wedding dress", "wedding" and "dress", so a search for either part finds it.
        if (!label.contains(u' ')) continue;
        for (const QString& part : label.split(u' ', Qt::SkipEmptyParts))
            answer.insert(stem(part));
    }
    return answer;
}

// Returns the paths of pictures that meet every word, each by text, label or file name, with at
// least one met by text or label. Files without an entry in `seen` are passed over.
QSet<QString> pictures(const QStringList& words, const QList<LibraryFile>& files,
                       const QHash<QString, Seen>& seen) {
    if (words.isEmpty() || seen.isEmpty()) return {};
    // Lives across all files, so each word is folded once and its meanings are worked out at most
    // once.
    struct Word {
        QString folded;
        bool byText = false;                   // long enough to be looked for in the text
        std::optional<QSet<QString>> meanings; // worked out on first need
    };
    QList<Word> asked;
    asked.reserve(words.size());
    for (const QString& word : words) {
        Word entry;
        entry.folded = NameKey::fold(word);
        // An empty word is contained in every file name, so it would count as met everywhere; the
        // whole search answers nothing instead.
        if (stemOfFolded(entry.folded).isEmpty()) return {};
        // One or two letters would turn up inside many longer words of a text. Such a word can
        // still match by label or name: "tv" reaches the label "television" through the table.
        entry.byText = entry.folded.size() >= 3;
        asked.append(std::move(entry));
    }

    QSet<QString> answer;
    QString scratch;
    for (const LibraryFile& file : files) {
        if (file.kind != LibraryKind::pictures) continue;
        const auto reading = seen.constFind(file.path);
        if (reading == seen.constEnd()) continue;
        const QString& name = NameKey::fold(file.name, scratch);
        bool all = true;
        bool bySight = false;
        for (Word& word : asked) {
            if (word.byText && reading->text.contains(word.folded)) {
                bySight = true;
                continue;
            }
            // Reached only when the text did not hold the word, so words settled by text alone
            // never need their meanings.
            if (!word.meanings) word.meanings = meanings(word.folded);
            if (reading->names.intersects(*word.meanings)) {
                bySight = true;
                continue;
            }
            // A word met by the file name keeps the picture in play but does not set `bySight`.
            if (name.contains(word.folded)) continue;
            all = false;
            break;
        }
        // For "dog beach", a picture labelled "dog" and named "beach.jpg" is in the answer; one
        // named "dog beach.jpg" whose text and labels hold neither is not.
        if (all && bySight) answer.insert(file.path);
    }
    return answer;
}

} // namespace kestrove::PictureWords
