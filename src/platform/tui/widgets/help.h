#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/style/color.h"
#include "platform/tui/message.h"

namespace tui {

// A key binding: the key names it matches ("q", "ctrl+c") and its entry in the key help.
struct Binding {
  std::vector<std::string> keys;
  std::string helpKey;
  std::string helpDesc;
  bool enabled = true;

  bool Matches(const KeyMsg& key) const;
};

// A text style of the help line: an optional foreground colour, optionally faint.
struct HelpStyle {
  std::optional<style::Color> foreground;
  bool faint = false;

  std::string Render(std::string_view text) const;
  void AppendRendered(std::string& out, std::string_view text) const;
};

struct HelpStyles {
  HelpStyle ellipsis;
  HelpStyle shortKey;
  HelpStyle shortDesc;
  HelpStyle shortSeparator;
  HelpStyle fullKey;
  HelpStyle fullDesc;
  HelpStyle fullSeparator;
};

// Greys suited to a dark terminal background.
HelpStyles DefaultDarkHelpStyles();

// Draws key bindings as a help line ("q quit • ? more") or as columns of bindings.
class Help {
 public:
  std::string shortSeparator = " \u2022 ";
  std::string fullSeparator = "    ";
  std::string ellipsis = "\u2026";
  // Cells the short help may take; 0 for no limit. Items that do not fit give way to the
  // ellipsis.
  int width = 0;
  HelpStyles styles = DefaultDarkHelpStyles();

  // Each enabled binding as "key desc", separated by shortSeparator.
  std::string ShortHelpView(std::span<const Binding> bindings) const;
  // One column per group, each line "key desc", the columns separated by fullSeparator.
  std::string FullHelpView(std::span<const std::vector<Binding>> groups) const;
};

}  // namespace tui
