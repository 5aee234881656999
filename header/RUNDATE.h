// The date of the conversion: taken once, when the run starts, into HDRVAL.RUNDATE as
// 'YYYY-MM-DD'. It is the output's DATE when the input's DATE value is blank (a blank DATE is
// invalid FITS). SOURCE_DATE_EPOCH, when set, gives it (seconds since 1970-01-01 UTC, the
// convention for reproducible outputs); otherwise it is the UTC date of the system clock. A
// SOURCE_DATE_EPOCH that is empty, holds anything but the ASCII digits 0-9 (leading zeros are
// allowed) or lies beyond 253402300799 (9999-12-31 23:59:59) ends the run with the fatal stop
// "Bad SOURCE_DATE_EPOCH", whether or not the input has a DATE of its own.
#pragma once

void take_run_date();
