/*
 * Implements the SecretBytes operations that must leave no copy behind, using libsodium. Every
 * removal zeros the bytes it frees before the vector shrinks, and equals compares in constant
 * time.
 */
#include "util/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tarnwick::util {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

void SecretBytes::drop_back(std::size_t n) {
  n = std::min(n, bytes_.size());
  wipe(bytes_.data() + bytes_.size() - n, n);
  bytes_.resize(bytes_.size() - n);
}

void SecretBytes::drop_front(std::size_t n) {
  n = std::min(n, bytes_.size());
  if (n == 0) return;
  const std::size_t kept = bytes_.size() - n;
  std::memmove(bytes_.data(), bytes_.data() + n, kept);
  wipe(bytes_.data() + kept, n);
  bytes_.resize(kept);
}

void SecretBytes::clear() {
  // Wipes the whole capacity, not just the size, so bytes that earlier shrinks left past the end
  // are zeroed too.
  wipe(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

bool SecretBytes::equals(const SecretBytes& other) const {
  if (size() != other.size()) return false;
  // sodium_memcmp is skipped for empty buffers, whose data pointers may be null.
  if (empty()) return true;
  return sodium_memcmp(data(), other.data(), size()) == 0;
}

}  // namespace tarnwick::util
