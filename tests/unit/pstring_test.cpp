// The shared text conversions.
#include "common/pstring.h"

#include <gtest/gtest.h>

TEST(TextToNumber, Placeholder) { EXPECT_EQ(TextToNumber("12.MSG"), 12); }
