#ifndef TESTS_HOST_FAKE_FAKEMACHINETEST_H
#define TESTS_HOST_FAKE_FAKEMACHINETEST_H

// Base fixture of the host tests: every test starts on a freshly reset fake machine and ends
// with the bytes behind the screen untouched.

#include "tests/host/fake/FakeMachine.h"

#include <gtest/gtest.h>

class FakeMachineTest : public ::testing::Test
{
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { EXPECT_TRUE(fake::canaryIntact()) << "write behind the screen"; }
};

#endif
