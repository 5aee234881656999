/*
 * Passes the arguments on unchanged; control never comes back from the call.
 */
#include "driver/ZORCVT.h"

int main(int argc, char** argv) { ZORCVT(argc, argv); }
