#include "fmtio/units.h"

#include <cstdlib>

// Placeholder bodies until the console units are built.
namespace fmtio {
const char* status_text(int) { return "error"; }
int console_record(int32_t, std::string_view) { return STATUS_OK; }
void write_list(int32_t, Items, Where) {}
void close_unit(int32_t, Where) {}
void stop(int exit_code) { std::exit(exit_code); }
void runtime_error_report(int, int32_t, Where) { std::exit(4); }
int read_console_line(int32_t, std::string&) { return STATUS_EOF; }
void install_signal_handlers() {}
void check_interrupt() {}
void set_command_arguments(int, char**) {}
std::string command_tail() { return " "; }
}  // namespace fmtio
