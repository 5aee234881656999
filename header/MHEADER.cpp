#include "header/MHEADER.h"

// Placeholder until the summary is built: returns at once.
void MHEADER() {}
