#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <utility>

namespace tui {

// One message of the event loop: a value of any copyable type. Empty structs (ticks) are stored
// inline, so posting them allocates nothing.
class Msg {
 public:
  Msg() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Msg>) Msg(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  template <class T>
  bool Is() const {
    return value_.type() == typeid(T);
  }
  // The value when the message holds a T, else nullptr.
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }
  template <class T>
  T* As() {
    return std::any_cast<T>(&value_);
  }

 private:
  std::any value_;
};

// A key press, named by text: "q", "ctrl+c", "enter", "up", "alt+x", "esc", ...
struct KeyMsg {
  std::string Name;
};

// The terminal's size in cells; sent at start and after every resize.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// Ends the loop. Commands produce it through Quit(); another thread may Send it.
struct QuitMsg {};

}  // namespace tui
