#include "store/key_texts.hpp"

#include <functional>

namespace tarnwick::store {

KeyLine KeyTexts::text(std::string_view body, std::string_view line) {
  const std::size_t hash = std::hash<std::string_view>{}(line);
  Slot* const bucket = slots_.data() + (hash % BUCKETS) * WAYS;
  Slot* noted = nullptr;
  for (Slot* slot = bucket; slot != bucket + WAYS; ++slot) {
    if (slot->hash == hash) noted = slot;
  }
  if (noted != nullptr && noted->text.line() == line && noted->text.body() == body) {
    return noted->text;
  }
  KeyLine text(body, line);
  if (noted != nullptr && noted->text.line().empty()) {
    noted->text = text;  // seen before: from now on shared
  } else if (noted == nullptr) {
    // Noted in a way that holds no kept key; a way holding one keeps it.
    for (Slot* slot = bucket; slot != bucket + WAYS; ++slot) {
      if (slot->text.line().empty()) {
        slot->hash = hash;
        break;
      }
    }
  }
  return text;
}

}  // namespace tarnwick::store
