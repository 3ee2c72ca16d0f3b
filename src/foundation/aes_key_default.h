#pragma once
// Default of the AES key text setting. Only the settings layer reads this; the decryption
// routines always receive the key text from their caller.

namespace foundation {

inline constexpr char kDefaultAesKeyText[] = "F3D0C7";

} // namespace foundation
