#include "Design/Theme.h"

#include "Design/Appearance.h"

namespace kestrove::Theme {

namespace {

struct Pair {
    QRgb light, dark;
};

Pair pair(Category category) {
    switch (category) {
    case Category::folder: return {0x3B82F6, 0x60A5FA};
    case Category::image: return {0xEC4899, 0xF472B6};
    case Category::video: return {0x8B5CF6, 0xA78BFA};
    case Category::audio: return {0xF59E0B, 0xFBBF24};
    case Category::document: return {0x4F46E5, 0x8B93FF};
    case Category::code: return {0x10B981, 0x34D399};
    case Category::archive: return {0xA16207, 0xD4A15A};
    case Category::app: return {0x0EA5E9, 0x38BDF8};
    case Category::other: return {0x9CA3AF, 0x6B7280};
    }
    return {0x9CA3AF, 0x6B7280};
}

} // namespace

QString toString(Category category) {
    static const char* const names[] = {"folder", "image", "video", "audio", "document",
                                        "code",   "archive", "app", "other"};
    return QString::fromLatin1(names[size_t(category)]);
}

std::optional<Category> categoryFromString(QStringView text) {
    for (Category c : allCategories)
        if (text == toString(c)) return c;
    return std::nullopt;
}

QColor color(Category category, bool dark) {
    const Pair p = pair(category);
    return QColor::fromRgb(dark ? p.dark : p.light);
}

QColor color(Category category) {
    return color(category, Appearance::shared().isDark());
}

QColor accent() {
    // The default theme preset ("indigo") until presets are chosen.
    return QColor::fromRgb(Appearance::shared().isDark() ? 0x8B93FF : 0x4F46E5);
}

} // namespace kestrove::Theme
