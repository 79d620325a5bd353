#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <optional>

namespace kestrove {

// The application's colours: file categories and the accent, each with a
// light and a dark value chosen by the current appearance.
namespace Theme {

enum class Category : uint8_t { folder, image, video, audio, document, code, archive, app, other };
inline constexpr std::array<Category, 9> allCategories = {Category::folder, Category::image,   Category::video,
                                                          Category::audio,  Category::document, Category::code,
                                                          Category::archive, Category::app,    Category::other};
QString toString(Category category);
// Exact match only; none otherwise.
std::optional<Category> categoryFromString(QStringView text);

QColor color(Category category);
QColor color(Category category, bool dark);
QColor accent();

} // namespace Theme
} // namespace kestrove
