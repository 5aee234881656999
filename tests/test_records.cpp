#include <gtest/gtest.h>

#include "tests/fixture.h"
