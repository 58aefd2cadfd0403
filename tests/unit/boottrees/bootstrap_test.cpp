// The bootstrap draw: one deviate per drawn subject inside one fetch/store bracket, blocks taken
// by position, draw numbers as ids, and the inputs from which nothing can be drawn.
#include <gtest/gtest.h>

#include <vector>

#include "kelvora/routines.h"
#include "support/fake_r_rng.h"

namespace {

struct DrawCase {
  const char* what;
  int n, ntime, ncol, ndraw;
  std::vector<double> ids;  // column 2
  std::vector<double> deviates;
  std::vector<int> blocks;  // drawn block (1-based) of every draw; empty: nothing written
};

const std::vector<DrawCase> kCases = {
    {"ids 7, 3, 12 are blocks 1..3 by position",
     6,
     2,
     4,
     4,
     {7, 7, 3, 3, 12, 12},
     {0.5, 0.1, 0.99, 0.34},
     {2, 1, 3, 2}},
    // A deviate of exactly 1 is outside R's range; it must not address a block past the last.
    {"deviate 1.0 takes the last block", 4, 2, 3, 2, {1, 1, 2, 2}, {1.0, 0.6}, {2, 2}},
    {"ntime 1: every row a subject", 3, 1, 3, 3, {5, 6, 7}, {0.9, 0.05, 0.5}, {3, 1, 2}},
    // Seven ids over seven rows of two times: only three whole blocks exist.
    {"more ids than blocks", 7, 2, 3, 2, {1, 2, 3, 4, 5, 6, 7}, {0.99, 0.4}, {3, 2}},
    {"ndraw 0", 4, 2, 3, 0, {1, 1, 2, 2}, {}, {}},
    {"ndraw -3", 4, 2, 3, -3, {1, 1, 2, 2}, {}, {}},
    {"ntime 0", 4, 0, 3, 2, {1, 1, 2, 2}, {}, {}},
    {"ncol 1", 4, 2, 1, 2, {1, 1, 2, 2}, {}, {}},
    {"no rows", 0, 2, 3, 2, {}, {}, {}},
    {"fewer rows than one block", 1, 2, 3, 2, {1}, {}, {}},
};

TEST(BootstrapDraw, SampleDeviatesAndBracket) {
  for (const DrawCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Entry (i, col) is 100 i + col, so every copied cell names its source row.
    const int ncolstore = c.ncol < 2 ? 2 : c.ncol;
    std::vector<double> data(static_cast<std::size_t>(c.n) * ncolstore + 1);
    for (int col = 1; col <= ncolstore; ++col) {
      for (int i = 1; i <= c.n; ++i) {
        data[(i - 1) + (col - 1) * c.n] = col == 2 ? c.ids[i - 1] : 100.0 * i + col;
      }
    }
    const int rows = c.ndraw > 0 && c.ntime > 0 ? c.ndraw * c.ntime : 1;
    std::vector<double> boot(static_cast<std::size_t>(rows) * ncolstore + 1, -7.0);
    std::vector<int> source(static_cast<std::size_t>(rows) + 1, -7);
    fake_r_rng::script(c.deviates);
    threetreesbootstrap_(&c.n, &c.ndraw, &c.ncol, data.data(), &c.ntime, boot.data(),
                         source.data());
    EXPECT_EQ(fake_r_rng::counts().get, 1);
    EXPECT_EQ(fake_r_rng::counts().put, 1);
    EXPECT_EQ(fake_r_rng::counts().unif, static_cast<int>(c.deviates.size()));
    std::vector<double> eboot(boot.size(), -7.0);
    std::vector<int> esource(source.size(), -7);
    for (std::size_t b = 1; b <= c.blocks.size(); ++b) {
      for (int k = 0; k < c.ntime; ++k) {
        const int t = static_cast<int>(b - 1) * c.ntime + k;
        const int s = (c.blocks[b - 1] - 1) * c.ntime + k + 1;
        esource[t] = s;
        for (int col = 1; col <= c.ncol; ++col) {
          eboot[t + (col - 1) * rows] = col == 2 ? static_cast<double>(b) : 100.0 * s + col;
        }
      }
    }
    EXPECT_EQ(boot, eboot);
    EXPECT_EQ(source, esource);
  }
}

}  // namespace
