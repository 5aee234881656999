// One item of a formatted or list-directed read or write (format.h): a 32-bit integer, a 32-bit or
// 64-bit real, or a text and its length. Items point at the caller's variables; a read stores into
// them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace fmtio {

struct Item {
  enum Kind { I32, R32, R64, TEXT } kind;
  void* ptr;
  std::size_t len;  // characters of a text; bytes otherwise
};
inline Item i32(const int32_t& v) { return {Item::I32, const_cast<int32_t*>(&v), 4}; }
inline Item r32(const float& v) { return {Item::R32, const_cast<float*>(&v), 4}; }
inline Item r64(const double& v) { return {Item::R64, const_cast<double*>(&v), 8}; }
inline Item text(std::string_view t) { return {Item::TEXT, const_cast<char*>(t.data()), t.size()}; }
inline Item text(std::span<char> t) { return {Item::TEXT, t.data(), t.size()}; }

using Items = std::initializer_list<Item>;

}  // namespace fmtio
