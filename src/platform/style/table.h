#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/style/style.h"

namespace style {

// Rows of cells laid out in columns, each column as wide as its widest rendered cell. By
// default a rounded frame surrounds the table with lines between columns and none between rows.
class Table {
 public:
  // The style of the cell in row `row` (from 0) and column `col` (from 0).
  using StyleFunc = std::function<Style(int row, int col)>;

  Table& SetBorder(const style::Border& b);
  Table& BorderTop(bool on);
  Table& BorderBottom(bool on);
  Table& BorderLeft(bool on);
  Table& BorderRight(bool on);
  Table& BorderColumn(bool on);  // lines between columns
  Table& BorderRow(bool on);     // lines between rows
  Table& SetStyleFunc(StyleFunc f);
  Table& Row(std::vector<std::string> cells);

  std::string Render() const;

 private:
  style::Border border_ = RoundedBorder();
  bool top_ = true;
  bool bottom_ = true;
  bool left_ = true;
  bool right_ = true;
  bool column_ = true;
  bool row_ = false;
  StyleFunc styleFunc_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace style
