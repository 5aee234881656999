#include "fmtio/format.h"

#include <algorithm>

// Placeholder bodies until the formatting facility is built.
namespace fmtio {
int write_fmt(int32_t, std::string_view, Items, int*, Where) { return STATUS_OK; }
int write_fmt(std::span<char>, std::string_view, Items, int*, Where) { return STATUS_OK; }
int read_fmt(int32_t, std::string_view, Items, int*, Where) { return STATUS_OK; }
int read_fmt(std::string_view, std::string_view, Items, int*, Where) { return STATUS_OK; }
void list_real(float, std::span<char, 15> field) { std::fill(field.begin(), field.end(), ' '); }
}  // namespace fmtio
