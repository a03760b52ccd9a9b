/*
 * Pins the sealed container that savecrypt writes and opens: a 45-byte header followed by as many
 * ciphertext bytes as there is text. Round trips come first, then a container rebuilt with
 * libsodium and one opened from a fixture, then changed, short and foreign inputs. From decrypt
 * the tests expect 0 for an opened container, 1 for empty input and 2 for one it rejects, with the
 * output string emptied in both failures. The last test runs cmake as a child process and looks at
 * its exit code, its messages and the generated header.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <set>
#include <string>

#include "save_crypt.h"
#include "seal_params.h"
#include "test_util.h"

namespace {

const std::string kDefaultSeedHex = "5b1e9c07a4d2386ff0c3b85e2a917d4c68e3015fb7a29cd4e0386b1f5ac27e93";

std::string fixture(const char* name) {
    return tu::read_file(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/settings/" + name);
}

// Gates the fixture test. Seed and label both go into the key, so a build that changes either one
// derives another key and cannot open the fixture.
bool default_seal() {
    return kDefaultSeedHex == savecrypt::kSealSeedHex &&
           memcmp(savecrypt::kSealLabel, "Velmora-settings", 16) == 0;
}

// The key as the container format defines it, computed here without the module's help.
void reference_key(unsigned char key[32]) {
    // 32 seed bytes and 16 label bytes, joined with no separator and no terminating zero. Swapping
    // the two parts would give a different hash and so a different key.
    unsigned char in[48];
    memcpy(in, savecrypt::kSealSeed, 32);
    memcpy(in + 32, savecrypt::kSealLabel, 16);
    crypto_generichash(key, 32, in, sizeof in, nullptr, 0);
}

}  // namespace

TEST(SaveCrypt, EmptyTextSealsTo45Bytes) {
    std::string c = savecrypt::encrypt("");
    // 45 = 4 signature bytes + 1 version byte + 24 nonce bytes + 16 tag bytes; an empty text adds
    // no ciphertext.
    ASSERT_EQ(c.size(), 45u);
    EXPECT_TRUE(savecrypt::looks_sealed(c));
    std::string out = "old";
    EXPECT_EQ(savecrypt::decrypt(c, &out), 0);
    EXPECT_EQ(out, "");
}

TEST(SaveCrypt, RoundTripAndFreshNonces) {
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the f of "fstand" is one.
    std::string text = "language=de\nh0_dir=/media/Pr\xC3\xBC" "fstand\n" + std::string(3000, 'x');
    std::string a = savecrypt::encrypt(text), b = savecrypt::encrypt(text);
    ASSERT_EQ(a.size(), 45 + text.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 5), std::string("VLRA\x01", 5));
    std::string out;
    EXPECT_EQ(savecrypt::decrypt(a, &out), 0);
    EXPECT_EQ(out, text);
    EXPECT_EQ(savecrypt::decrypt(b, &out), 0);
    EXPECT_EQ(out, text);
    // No plain text leaks into the container.
    EXPECT_EQ(a.find("language"), std::string::npos);

    std::set<std::string> nonces;
    // Offset 5 skips signature and version, so the set holds just the 24 nonce bytes; one repeated
    // nonce would leave it smaller than 2000.
    for (int i = 0; i < 2000; ++i) nonces.insert(savecrypt::encrypt("x").substr(5, 24));
    EXPECT_EQ(nonces.size(), 2000u);
}

// The container made by hand with the library and the same nonce must equal the module's, byte
// for byte: the layout (signature, version, nonce, tag, ciphertext) and the key are pinned, not
// only the round trip.
TEST(SaveCrypt, ContainerMatchesOneBuiltByHand) {
    // sodium_init gives 1 when the library was initialised earlier and -1 on failure, hence >= 0
    // and not == 0.
    ASSERT_GE(sodium_init(), 0);
    std::string text = "theme=dark\nhistory=0\n";
    std::string c = savecrypt::encrypt(text);
    ASSERT_EQ(c.size(), 45 + text.size());
    // The nonce is fresh for each call, so it is borrowed from the module's own container. The
    // pointer reaches into c, which must stay unchanged until the comparison.
    const auto* nonce = reinterpret_cast<const unsigned char*>(c.data()) + 5;

    unsigned char key[32];
    reference_key(key);
    std::string expect(45 + text.size(), '\0');
    auto* e = reinterpret_cast<unsigned char*>(expect.data());
    memcpy(e, "VLRA\x01", 5);
    memcpy(e + 5, nonce, 24);
    // The tag lands at 29 (5 + 24) and the ciphertext at 45 (29 + 16). No additional data goes in,
    // so passing some in the module would change the tag and fail the comparison.
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        e + 45, e + 29, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        nullptr, 0, nullptr, nonce, key);
    EXPECT_EQ(c, expect);
}

// Made by an independent implementation (tests/fixtures/settings/make_sealed_default.py): every
// build with the default seal must open it.
TEST(SaveCrypt, OpensContainerOfDefaultSeal) {
    if (!default_seal()) GTEST_SKIP() << "built with a seal other than the default one";
    unsigned char key[32];
    reference_key(key);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    EXPECT_STREQ(hex, "98af49b3cbc69048150d50b9bc70161f0496f323c74588f68c145614ad0b017b");

    std::string c = fixture("sealed_default.bin");
    // 45 header bytes and 45 bytes of text.
    ASSERT_EQ(c.size(), 90u);
    std::string out;
    EXPECT_EQ(savecrypt::decrypt(c, &out), 0);
    EXPECT_EQ(out, fixture("sealed_default.txt"));
}

TEST(SaveCrypt, AnyChangedByteIsRejected) {
    std::string c = savecrypt::encrypt("size_mult=7\n");
    for (size_t i = 0; i < c.size(); ++i) {
        if (i == 4) continue;  // the version byte, below
        for (unsigned char bit : {0x01, 0x80}) {
            std::string d = c;
            d[i] = static_cast<char>(d[i] ^ bit);
            std::string out = "old";
            EXPECT_EQ(savecrypt::decrypt(d, &out), 2) << "byte " << i << " bit " << int(bit);
            // A rejected container must also clear the caller's string; the preset "old" would
            // show a value left standing.
            EXPECT_EQ(out, "") << "byte " << i;
        }
    }
    std::string v = c;
    v[4] = 2;
    EXPECT_EQ(savecrypt::decrypt(v, nullptr), 2);
    EXPECT_EQ(savecrypt::decrypt(c.substr(0, c.size() - 1), nullptr), 2);
    EXPECT_EQ(savecrypt::decrypt(c + "x", nullptr), 2);
    EXPECT_EQ(savecrypt::decrypt(c, nullptr), 0);  // null out only checks
}

TEST(SaveCrypt, ShortAndForeignInputs) {
    struct Case {
        std::string in;
        int result;
        // looks_sealed goes by a size of at least 45 and the four signature letters. That is why a
        // header of zeros looks sealed although decrypt returns 2 for it.
        bool sealed_look;
    };
    const Case cases[] = {
        {"",                                      1, false},
        {std::string(44, 'A'),                    2, false},
        {"VLRA\x01" + std::string(39, '\0'),      2, false},  // 44 bytes
        {"VLRA\x01" + std::string(40, '\0'),      2, true},   // header only, no genuine tag
        {"VLRA\x02" + std::string(60, '\0'),      2, true},   // the version is not looked at here
        {"VLRB\x01" + std::string(60, '\0'),      2, false},
        {"language=de\ntheme=dark\nhistory=0\n" + std::string(20, '\n'), 2, false},
    };
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(savecrypt::decrypt(c.in, &out), c.result) << c.in.size() << " bytes";
        EXPECT_EQ(out, "");
        EXPECT_EQ(savecrypt::looks_sealed(c.in), c.sealed_look) << c.in.size() << " bytes";
    }
}

// The seal parameters are checked when the build is configured.
TEST(SaveCryptBuild, SealParametersCheckedAtConfigure) {
    struct Case {
        // Pasted into the shell command as it stands, so a label argument, which may hold spaces
        // or double quotes, brings its own single quotes.
        const char* args;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"",                                                                                          true,  ""},
        {"-DVELMORA_SEAL_SEED=5b1e9c07",                                                              false, "exactly 64 hexadecimal digits"},
        {"-DVELMORA_SEAL_SEED=5b1e9c07a4d2386ff0c3b85e2a917d4c68e3015fb7a29cd4e0386b1f5ac27e93aa",    false, "exactly 64 hexadecimal digits"},
        {"-DVELMORA_SEAL_SEED=5b1e9c07a4d2386ff0c3b85e2a917d4c68e3015fb7a29cd4e0386b1f5ac27e9g",      false, "hexadecimal digits only"},
        {"-DVELMORA_SEAL_SEED=",                                                                      false, "VELMORA_SEAL_SEED"},
        {"-DVELMORA_SEAL_SEED=0000000000000000000000000000000000000000000000000000000000000000",      true,  ""},
        {"'-DVELMORA_SEAL_LABEL=Velmora-setting'",                                                    false, "exactly 16 printable ASCII"},
        {"'-DVELMORA_SEAL_LABEL=Other \"label\" 12'",                                                  true,  ""},
    };
    if (tu::sh("command -v cmake >/dev/null") != 0) GTEST_SKIP() << "cmake not on PATH";
    for (const Case& c : cases) {
        // A new folder for each case, so that a header generated by an earlier case cannot be
        // mistaken for this one's.
        tu::TempDir d;
        int rc = tu::sh("cd '" + d.path + "' && cmake " + c.args + " -P '" VELMORA_SOURCE_DIR
                        "/cmake/settings.cmake' > out.txt 2>&1");
        std::string out = tu::read_file(d.path + "/out.txt");
        EXPECT_EQ(rc == 0, c.ok) << c.args << "\n" << out;
        // An empty message is found at position 0, so for the accepted rows this check passes
        // whatever cmake printed.
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        EXPECT_EQ(tu::exists(d.path + "/generated/seal_params.h"), c.ok) << c.args;
    }
}
