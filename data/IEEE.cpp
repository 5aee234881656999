/*
 * Builds each default from its bits, so no decimal literal is rounded.
 */
#include "data/IEEE.h"

// Exponent bits zero, fraction all ones: adding 1 gives the smallest normal.
void RMINNORMAL(float& result) { result = std::bit_cast<float>(0x007FFFFFu); }
void DMINNORMAL(double& result) { result = std::bit_cast<double>(0x000FFFFFFFFFFFFFull); }
