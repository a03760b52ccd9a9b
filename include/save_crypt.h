// The sealed container around the settings text: signature "VLRA", version 1, a 24-byte nonce,
// a 16-byte Poly1305 tag and the XChaCha20 ciphertext. An edited, truncated or damaged file
// fails authentication as a whole, so no half-read settings ever reach the program.
#pragma once

#include <cstddef>
#include <string>

namespace savecrypt {

inline constexpr size_t kHeaderBytes = 45;  // signature 4, version 1, nonce 24, tag 16
inline constexpr size_t kNonceBytes  = 24;
inline constexpr size_t kTagBytes    = 16;
inline constexpr size_t kNonceAt     = 5;
inline constexpr size_t kTagAt       = 29;

// The container for the text, under a fresh nonce. Never fails.
std::string encrypt(const std::string& plaintext);

// 0 = genuine container, plaintext into *out (when given); 1 = empty input; 2 = not a valid,
// genuine container. *out is cleared first and filled only on success.
int decrypt(const std::string& container, std::string* out);

// At least a header long and starting with "VLRA"; the version byte is not looked at.
bool looks_sealed(const std::string& bytes);

}  // namespace savecrypt
