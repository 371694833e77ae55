#pragma once

#include <string_view>

// Known answers from independent sources, checked against the vault's primitives.
namespace tarnwick::vault::reference {

// AEAD_XChaCha20_Poly1305 example of the CFRG XChaCha draft (draft-irtf-cfrg-xchacha-03,
// appendix A.3.1). It has associated data, which the vault never uses, so the AEAD call is
// checked with it directly and the cell layout separately.
inline constexpr std::string_view XCHACHA_KEY =
    "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
inline constexpr std::string_view XCHACHA_NONCE =
    "404142434445464748494a4b4c4d4e4f5051525354555657";
inline constexpr std::string_view XCHACHA_AD = "50515253c0c1c2c3c4c5c6c7";
inline constexpr std::string_view XCHACHA_PLAINTEXT =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";
inline constexpr std::string_view XCHACHA_CIPHERTEXT =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
    "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
    "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
    "21f9664c97637da9768812f615c68b13b52e";
inline constexpr std::string_view XCHACHA_TAG = "c0875924c1c7987947deafd8780acf49";

// Argon2id keys computed with the Argon2 reference command-line tool (Debian package
// "argon2", version 0~20171227), version 0x13:
//   printf '%s' 'password' | argon2 somesaltsomesalt -id -t 2 -k 19456 -p 1 -l 32 -r
//   printf '%s' 'pässwörd ✓' | argon2 tarnwick-salt-16 -id -t 2 -k 19456 -p 1 -l 32 -r
struct Argon2idCase {
  std::string_view password;
  std::string_view salt;
  std::string_view key_hex;
};
inline constexpr Argon2idCase ARGON2ID_CASES[] = {
    {"password", "somesaltsomesalt",
     "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1"},
    {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93", "tarnwick-salt-16",
     "caae6c0ef815d86695dd2e7944051ffd8594dbd4ff1f513b1b29159dd536205a"},
};

}  // namespace tarnwick::vault::reference
