// The tables that say what each end of an action means: one row for each end, in the order of
// the end's enum, so that a row is found by its end alone.
#pragma once

#include <cstddef>

// Whether `rows` hold one row for each end up to `last`, in order (row.end is its place).
template <typename Row, std::size_t N, typename End>
constexpr bool OneRowForEachEnd(const Row (&rows)[N], End last) {
  std::size_t i = 0;
  for (const Row& row : rows) {
    if (static_cast<std::size_t>(row.end) != i++) return false;
  }
  return i == static_cast<std::size_t>(last) + 1;
}

// The row of `end`.
template <typename Row, std::size_t N, typename End>
constexpr const Row& RowOfEnd(const Row (&rows)[N], End end) {
  return rows[static_cast<std::size_t>(end)];
}
