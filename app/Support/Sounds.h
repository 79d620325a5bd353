#pragma once

#include <QByteArray>

namespace kestrove {

// The application's few short sounds, made by the program itself (no sound
// files of another system) and played through the media module.
namespace Sounds {

enum class Sound : uint8_t { tink };
void play(Sound sound);
// The sound as a 16-bit mono WAV file.
QByteArray wave(Sound sound);

} // namespace Sounds
} // namespace kestrove
