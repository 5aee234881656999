// The options a ThreadSanitizer build starts with; CMakeLists.txt compiles this file into the
// programs of that build alone. ThreadSanitizer would report the threads that end_failed_run
// leaves behind as leaks at every failed end; the report is off for the reason given there
// (fmtio/ending.cpp). TSAN_OPTIONS=report_thread_leaks=1 turns it on again, to see that a
// successful run joins every thread.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
