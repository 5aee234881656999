// MHEADER: the console summary of the input header, from HDRVAL, between two rules of dashes.
// Sets EQUINOX to 1950 in the celestial case when it is 0.
#pragma once

void MHEADER();
