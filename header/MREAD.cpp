#include "header/MREAD.h"

// Placeholder until the input stage is built: returns at once.
void MREAD(std::string_view, int32_t) {}
