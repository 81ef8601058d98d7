#pragma once
// SHA-256 as lower-case hex, for comparing unpacked files with published reference
// values. Header-only: tests that include it link libcrypto.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::string Sha256(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace testsupport
