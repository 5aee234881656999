// One item of a formatted or list-directed read or write (format.h): a 32-bit integer, a 32-bit or
// 64-bit real, or a text and its length. Both kinds point at the caller's variables: an Item is
// written from, a Target is read into.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace fmtio {

// An item to write: a value the caller keeps, read and never changed. The makers take values or
// const references; a temporary lives to the end of the write that it is an item of.
struct Item {
  enum Kind { I32, R32, R64, TEXT } kind;
  const void* ptr;
  std::size_t len;  // characters of a text; bytes otherwise
};
inline Item i32(const int32_t& v) { return {Item::I32, &v, 4}; }
inline Item r32(const float& v) { return {Item::R32, &v, 4}; }
inline Item r64(const double& v) { return {Item::R64, &v, 8}; }
inline Item chars(std::string_view t) { return {Item::TEXT, t.data(), t.size()}; }

// A target of a read: a variable the read stores into, so only a non-const reference makes one.
// A target is also an item, so one variable can be read and written with the same maker; a
// constant only ever makes an Item, which a read does not take.
struct Target {
  Item::Kind kind;
  void* ptr;
  std::size_t len;
  operator Item() const { return {kind, ptr, len}; }
};
inline Target i32(int32_t& v) { return {Item::I32, &v, 4}; }
inline Target r32(float& v) { return {Item::R32, &v, 4}; }
inline Target r64(double& v) { return {Item::R64, &v, 8}; }
inline Target chars(std::span<char> t) { return {Item::TEXT, t.data(), t.size()}; }

using Items = std::initializer_list<Item>;
using Targets = std::initializer_list<Target>;

}  // namespace fmtio
