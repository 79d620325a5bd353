#pragma once

#include <QByteArray>
#include <QUuid>
#include <functional>
#include <optional>

namespace kestrove {

// Apple's encrypted disk images, as a Mac writes them with a
// password: the image is cut into chunks, each encrypted with AES in CBC
// mode under an IV made from the chunk's number; the keys are kept in the
// image wrapped with 3DES under a key derived from the password (PBKDF2).
// The newer layout ("encrcdsa", version 2) keeps its header at the start,
// the older one ("cdsaencr", version 1) at the end.
//
// Nothing here asks anything of another program: the password stays in
// this process.
namespace AppleImageDecryption {

// The layout the file open for reading on `fd` is encrypted with: 1 or 2;
// 0 when it isn't an encrypted Apple image.
int version(int fd);

// The identity the image's header gives it, for the keyring entry of its password.
std::optional<QUuid> identity(int fd);

enum class Outcome {
    done,
    wrongPassword, // the password doesn't unwrap the keys
    damaged,       // the header is damaged, names what isn't supported, or the data is cut short
    unreadable,    // reading the image failed
    writeFailed,   // writing the plain image failed (`error` says why)
    stopped,       // `stopped` answered true
};

// Writes the plain image held in the encrypted one on `input` to `output`
// (at its start; the file is truncated to the plain image's size).
// `stopped` is asked between chunks; `progress` hears the bytes written of
// the bytes expected, on the calling thread. The keys are wiped before it
// returns.
Outcome decrypt(int input, int output, const QByteArray& password, const std::function<bool()>& stopped,
                const std::function<void(qint64 done, qint64 total)>& progress, int* error = nullptr);

} // namespace AppleImageDecryption
} // namespace kestrove
