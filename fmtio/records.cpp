#include "fmtio/records.h"

// Placeholder bodies until the record files are built.
namespace fmtio {
int open_old(int32_t, std::string_view) { return STATUS_OPEN_FAILED; }
int open_new(int32_t, std::string_view) { return STATUS_CREATE_FAILED; }
bool file_exists(std::string_view, Where) { return false; }
int read_record(int32_t, int64_t, Record&) { return STATUS_NOT_CONNECTED; }
int write_record(int32_t, int64_t, const Record&) { return STATUS_NOT_CONNECTED; }
int flush_unit(int32_t) { return STATUS_OK; }
std::string_view unit_file_name(int32_t) { return ""; }
}  // namespace fmtio
