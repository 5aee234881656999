#include "data/MDATA.h"

// Placeholder until the conversion is built: returns at once.
void MDATA(int32_t, int32_t) {}
