#include "FileCore/Search/SearchQuery.h"

namespace kestrove {

namespace {

struct KindFacts {
    const char* raw;
    const char* uti;
};

constexpr std::array<KindFacts, 13> kindFacts = {{
    {"image", "public.image"},
    {"video", "public.movie"},
    {"audio", "public.audio"},
    {"pdf", "com.adobe.pdf"},
    {"document", "public.content"},
    {"presentation", "public.presentation"},
    {"spreadsheet", "public.spreadsheet"},
    {"text", "public.text"},
    {"code", "public.source-code"},
    {"archive", "public.archive"},
    {"app", "com.apple.application"},
    {"folder", "public.folder"},
    {"screenshot", "public.image"},
}};

} // namespace

QString SearchQuery::rawValue(Kind kind) {
    return QString::fromLatin1(kindFacts[size_t(kind)].raw);
}

std::optional<SearchQuery::Kind> SearchQuery::fromRaw(QStringView raw) {
    for (Kind kind : allKinds)
        if (raw == QLatin1StringView(kindFacts[size_t(kind)].raw)) return kind;
    return std::nullopt;
}

QString SearchQuery::uti(Kind kind) {
    return QString::fromLatin1(kindFacts[size_t(kind)].uti);
}

} // namespace kestrove
