#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/secret.hpp"

namespace tarnwick::term {

enum class KeyCode : std::uint8_t {
  Char,
  Enter,
  Esc,
  Backspace,
  Delete,
  Insert,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// Function key n (1 to 12).
constexpr KeyCode function_key(int n) {
  return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1);
}

struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;

  constexpr bool none() const { return !shift && !alt && !ctrl; }
  bool operator==(const Modifiers&) const = default;
};

constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers CTRL{.ctrl = true};

// xterm-family terminals only report presses; the other kinds exist for terminals that
// report repeats and releases.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;  // the character, for KeyCode::Char only
  Modifiers mods{};
  KeyKind kind = KeyKind::Press;

  static constexpr Key character(char32_t c, Modifiers m = {}) {
    return Key{KeyCode::Char, c, m, KeyKind::Press};
  }
  static constexpr Key of(KeyCode code, Modifiers m = {}) {
    return Key{code, 0, m, KeyKind::Press};
  }
  // The key is the character c, whatever the modifiers.
  constexpr bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }

  bool operator==(const Key&) const = default;
};

// A bracketed paste: the text exactly as pasted (valid UTF-8; line breaks and other control
// characters are kept). It may be a password, so it is wiped when dropped.
struct Paste {
  Paste() = default;
  explicit Paste(util::SecretBytes pasted) : text(std::move(pasted)) {}
  explicit Paste(std::string_view pasted) : text(pasted) {}
  Paste(const Paste& other) : text(other.text.clone()) {}
  Paste& operator=(const Paste& other) {
    text = other.text.clone();
    return *this;
  }
  Paste(Paste&&) noexcept = default;
  Paste& operator=(Paste&&) noexcept = default;
  bool operator==(const Paste& other) const { return text == other.text; }

  util::SecretBytes text;
};

// The terminal changed size; read the new size from the terminal.
struct Resize {
  bool operator==(const Resize&) const = default;
};

using Event = std::variant<Key, Paste, Resize>;

}  // namespace tarnwick::term
