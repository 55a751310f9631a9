// A handle built in memory, without a backend behind it, for the tests of
// the interface layer.
#pragma once

#include <gtest/gtest.h>

#include "common/alloc.h"
#include "kivconf.h"
#include "api/api_backends.h"
#include "model/handle.h"

using namespace kiv;

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = KIVCreateHandle(&userValue);
    ASSERT_NE(h, nullptr);
    h->backend = KIVBackendOf(KIV_BACKEND_TAMBRIX);
  }
  void TearDown() override {
    kiv_alloc_fail_at(0, false);
    if (h) {
      EXPECT_EQ(KIVClose(h), KIV_NO_ERROR);
    }
  }
  int userValue = 0;
  KIVHandle *h = nullptr;
};

// Runs op with the nth allocation failing, for n = 1, 2, ... until op
// succeeds without meeting a failure. Before each run reset() restores the
// starting state; failed(rc) checks what a failed run left behind.
template <class Op, class Check>
int SweepAllocationFailures(Op op, Check failed) {
  for (long n = 1; n < 1000; ++n) {
    kiv_alloc_fail_at(n, false);
    uint32_t rc = op();
    bool hit = kiv_alloc_count() >= n;
    kiv_alloc_fail_at(0, false);
    if (!hit) {
      EXPECT_EQ(rc, KIV_NO_ERROR) << "with no failure met";
      return static_cast<int>(n - 1);
    }
    failed(rc, n);
  }
  ADD_FAILURE() << "operation never completed";
  return -1;
}
