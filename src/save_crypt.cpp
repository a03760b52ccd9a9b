#include "save_crypt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sodium.h>
#include <vector>

#include "seal_params.h"

namespace savecrypt {

namespace {

constexpr char kSignature[4] = {'V', 'L', 'R', 'A'};
constexpr unsigned char kVersion = 1;

static_assert(kHeaderBytes == sizeof kSignature + 1 + kNonceBytes + kTagBytes);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

void ensure_sodium() {
    // Without a working library there is no random nonce and no seal; carrying on would write
    // settings that cannot be opened again.
    if (sodium_init() < 0) std::abort();
}

// The key is rebuilt at every use and wiped afterwards, so it never lingers in memory.
void derive_key(unsigned char key[32]) {
    unsigned char in[sizeof kSealSeed + sizeof kSealLabel];
    memcpy(in, kSealSeed, sizeof kSealSeed);
    memcpy(in + sizeof kSealSeed, kSealLabel, sizeof kSealLabel);
    crypto_generichash(key, 32, in, sizeof in, nullptr, 0);
    sodium_memzero(in, sizeof in);
}

// Six draws from the system's random source; the clock folded into the first eight bytes
// keeps two nonces apart even if the random source were ever to repeat itself.
void make_nonce(unsigned char nonce[kNonceBytes]) {
    for (size_t w = 0; w < kNonceBytes / 4; ++w) {
        uint32_t r = randombytes_random();
        for (size_t b = 0; b < 4; ++b) nonce[w * 4 + b] = static_cast<unsigned char>(r >> (8 * b));
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    for (size_t i = 0; i < 8; ++i) nonce[i] ^= static_cast<unsigned char>(ticks >> (8 * i));
}

}  // namespace

std::string encrypt(const std::string& plaintext) {
    ensure_sodium();
    std::string out(kHeaderBytes + plaintext.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    memcpy(o, kSignature, sizeof kSignature);
    o[sizeof kSignature] = kVersion;
    make_nonce(o + kNonceAt);

    unsigned char key[32];
    derive_key(key);
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        o + kHeaderBytes, o + kTagAt, nullptr,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
        nullptr, 0, nullptr, o + kNonceAt, key);
    sodium_memzero(key, sizeof key);
    return out;
}

int decrypt(const std::string& container, std::string* out) {
    if (out) out->clear();
    if (container.empty()) return 1;
    if (container.size() < kHeaderBytes) return 2;
    if (memcmp(container.data(), kSignature, sizeof kSignature) != 0) return 2;
    if (static_cast<unsigned char>(container[sizeof kSignature]) != kVersion) return 2;

    ensure_sodium();
    const auto* c = reinterpret_cast<const unsigned char*>(container.data());
    size_t n = container.size() - kHeaderBytes;
    // One spare byte keeps the buffer's data pointer valid for an empty text.
    std::vector<unsigned char> plain(n + 1);
    unsigned char key[32];
    derive_key(key);
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
        plain.data(), nullptr, c + kHeaderBytes, n, c + kTagAt, nullptr, 0, c + kNonceAt, key);
    sodium_memzero(key, sizeof key);
    if (rc == 0 && out) out->assign(reinterpret_cast<const char*>(plain.data()), n);
    sodium_memzero(plain.data(), plain.size());
    return rc == 0 ? 0 : 2;
}

bool looks_sealed(const std::string& bytes) {
    return bytes.size() >= kHeaderBytes && memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

}  // namespace savecrypt
