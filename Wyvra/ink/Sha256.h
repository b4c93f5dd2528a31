#pragma once

#include <QByteArrayView>

#include <array>

namespace wyvra::Sha256 {

using Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of the bytes. Drawings are hashed whole at every sync check, so the
// processor's SHA instructions are used where it has them (several times libsodium's speed, the
// same digest); libsodium's otherwise.
Digest of(QByteArrayView bytes);

// Whether of() uses the processor's SHA instructions here.
bool usesShaInstructions();

} // namespace wyvra::Sha256
