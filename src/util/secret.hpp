#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnwick::util {

// Overwrites memory with zeros in a way the compiler may not optimise away.
void wipe(void* data, std::size_t size);

// Allocator that wipes every block before giving it back, so a growing buffer leaves no
// copy of its old contents behind.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const {
    return true;
  }
};

// Bytes of a secret (a password, an opened sudo password). Wiped when cleared, moved from
// or destroyed. Not copyable by accident: copies must be made with clone().
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view text) { append(text); }
  ~SecretBytes() { clear(); }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  SecretBytes clone() const { return SecretBytes(view()); }

  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void push_back(char c) { bytes_.push_back(c); }
  // Removes the last n bytes (all of them when fewer).
  void drop_back(std::size_t n);
  // Removes the first n bytes (all of them when fewer); no copy of them stays behind.
  void drop_front(std::size_t n);
  void reserve(std::size_t n) { bytes_.reserve(n); }
  // Wipes the storage and empties it.
  void clear();

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Byte comparison in constant time for equal lengths.
  bool equals(const SecretBytes& other) const;
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.equals(b); }

 private:
  std::vector<char, ZeroingAllocator<char>> bytes_;
};

// A fixed-size key that is wiped when destroyed or overwritten.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { wipe(bytes_.data(), N); }
  ~SecretArray() { wipe(bytes_.data(), N); }
  SecretArray(const SecretArray& other) : bytes_(other.bytes_) {}
  SecretArray& operator=(const SecretArray& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<unsigned char, N> bytes_;
};

}  // namespace tarnwick::util
