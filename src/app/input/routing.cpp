#include "app/input/routing.hpp"

#include <type_traits>

#include "app/input/routing_detail.hpp"
#include "textarea/text_input.hpp"

namespace tarnwick::app {
namespace detail {

std::optional<char32_t> printable(const term::Key& key) {
  if (key.code != term::KeyCode::Char) return std::nullopt;
  const char32_t c = key.ch;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return c;
}

bool is_letter(const term::Key& key, char32_t letter) { return key.is_char(letter); }

std::size_t step_clamped(std::size_t index, long long delta, std::size_t size) {
  if (size == 0) return 0;
  const long long last = static_cast<long long>(size) - 1;
  long long moved = static_cast<long long>(index) + delta;
  if (moved < 0) moved = 0;
  if (moved > last) moved = last;
  return static_cast<std::size_t>(moved);
}

}  // namespace detail

void route_key(App& app, const term::Key& key) {
  if (key.kind != term::KeyKind::Press) return;
  if (app.state.mode) return detail::prompt_key(app, key);
  if (app.state.filter_editing) return detail::filter_key(app, key);
  if (detail::is_letter(key, U'I')) {
    app.state.incognito = !app.state.incognito;
    app.state.status = app.state.incognito ? "incognito on" : "incognito off";
    return;
  }
  if (app.state.key_view()) return detail::key_view_key(app, key);
  if (app.state.info()) return detail::info_key(app, key);
  if (app.state.view != View::Main) return detail::panel_key(app, key);
  if (app.state.keys_focus) return detail::keys_panel_key(app, key);
  detail::matrix_key(app, key);
}

void route_paste(App& app, std::string_view text) {
  if (!app.state.mode) return;
  switch (prompt_kind(*app.state.mode)) {
    case PromptKind::Password:
      app.state.secret_input.append_single_line(text);
      break;
    case PromptKind::Text:
      app.state.input.insert_text(textarea::single_line(text));
      break;
    case PromptKind::Paste:
      app.state.input.insert_text(text);
      break;
    case PromptKind::Confirm:
    case PromptKind::Help:
      break;
  }
}

void route_event(App& app, const term::Event& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, term::Key>) {
          route_key(app, e);
        } else if constexpr (std::is_same_v<E, term::Paste>) {
          route_paste(app, e.text.view());
        }
      },
      event);
}

}  // namespace tarnwick::app
