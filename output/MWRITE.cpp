#include "output/MWRITE.h"

// Placeholder until the output header is built: returns at once.
void MWRITE(std::string_view, int32_t) {}
