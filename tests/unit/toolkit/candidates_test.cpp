// Candidate counts and side matrices: ordered cuts, nominal bit masks, the 32- and 33-value
// nominal limits, empty nodes and unknown kinds, and the exported family copies.
#include "kelvora/candidates.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Rows = std::vector<std::vector<int>>;
#define PTR(name) &name,

// The sidemat as a list of rows, read back from its column-major layout.
Rows side_rows(int kind, int nsplit, int nval) {
  std::vector<int> side(static_cast<std::size_t>(nsplit) * nval, -1);
  kelvora::splitmat(kind, nsplit, nval, side.data());
  Rows rows(static_cast<std::size_t>(nsplit), std::vector<int>(static_cast<std::size_t>(nval)));
  for (int s = 0; s < nsplit; ++s)
    for (int j = 0; j < nval; ++j) rows[s][j] = side[static_cast<std::size_t>(s + j * nsplit)];
  return rows;
}

// A node whose covariate has nval distinct values (one row per value, in reverse order).
std::vector<double> one_covariate(int nval) {
  std::vector<double> data(static_cast<std::size_t>(nval) * 4, 1.0);
  for (int i = 0; i < nval; ++i) data[static_cast<std::size_t>(3 * nval + i)] = nval - i;
  return data;
}

TEST(SideMatrix, OrderedCutsAndNominalMasks) {
  struct Case {
    int kind, nval;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {kelvora::kOrdered, 4, {{0, 1, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}}},
      {kelvora::kNominal, 3, {{0, 1, 0}, {0, 0, 1}, {0, 1, 1}}},
      {kelvora::kNominal, 2, {{0, 1}}},
      {kelvora::kOrdered, 2, {{0, 1}}},
  };
  for (const auto& c : cases) {
    const auto data = one_covariate(c.nval);
    int nsplit = -5, nval = -5;
    kelvora::splitcount(c.nval, 1, data.data(), &c.kind, &nsplit, &nval);
    EXPECT_EQ(nval, c.nval);
    ASSERT_EQ(nsplit, static_cast<int>(c.rows.size())) << "kind " << c.kind;
    EXPECT_EQ(side_rows(c.kind, nsplit, nval), c.rows) << "kind " << c.kind << " nval " << c.nval;
  }
}

TEST(SideMatrix, NominalRowsAreEveryPartitionOnce) {
  const int nval = 6, nsplit = (1 << (nval - 1)) - 1;
  std::set<std::vector<int>> seen;
  for (const auto& row : side_rows(kelvora::kNominal, nsplit, nval)) {
    EXPECT_EQ(row[0], 0);
    EXPECT_GT(std::count(row.begin(), row.end(), 1), 0);
    seen.insert(row);
  }
  EXPECT_EQ(static_cast<int>(seen.size()), nsplit);
}

TEST(SplitCount, LimitsEmptyNodesAndUnknownKinds) {
  struct Case {
    int kind, nval, nsplit;
  };
  const std::vector<Case> cases = {
      {kelvora::kOrdered, 1, 0},
      {kelvora::kNominal, 1, 0},
      {kelvora::kNominal, 31, 1073741823},
      {kelvora::kNominal, 32, 2147483647},
      {kelvora::kNominal, 33, -1},
      {kelvora::kOrdered, 33, 32},
      {7, 5, 0},  // unknown kind: counted, but no candidate
  };
  for (const auto& c : cases) {
    const int rows = c.nval == 1 ? 4 : c.nval;
    auto data = one_covariate(rows);
    if (c.nval == 1)
      for (int i = 0; i < rows; ++i) data[static_cast<std::size_t>(3 * rows + i)] = 2.5;
    int nsplit = -5, nval = -5;
    kelvora::splitcount(rows, 1, data.data(), &c.kind, &nsplit, &nval);
    EXPECT_EQ(nval, c.nval) << "kind " << c.kind;
    EXPECT_EQ(nsplit, c.nsplit) << "kind " << c.kind << " nval " << c.nval;
  }
  const int zero = 0, two = 2;
  const int kinds[2] = {kelvora::kOrdered, kelvora::kNominal};
  int nsplit[2] = {-5, -5}, nval[2] = {-5, -5};
  kelvora::splitcount(zero, two, nullptr, kinds, nsplit, nval);
  EXPECT_EQ(nval[0], 1);
  EXPECT_EQ(nval[1], 1);
  EXPECT_EQ(nsplit[0], 0);
  EXPECT_EQ(nsplit[1], 0);
}

TEST(SideMatrix, WritesOnlyRowsItCanHold) {
  // 32 nominal values (2147483647 rows), a single value, an unknown kind, and a nominal matrix
  // declared with fewer rows than its partitions. Each buffer is exactly as large as what may
  // be written (at least one guard entry), so the sanitizer build catches any write beyond it.
  struct Case {
    int kind, nsplit, nval;
    std::vector<int> expected;  // the whole buffer afterwards; -1 = untouched
  };
  const std::vector<Case> cases = {
      {kelvora::kNominal, 2147483647, 32, {-1}},
      {kelvora::kNominal, 0, 1, {-1}},
      {kelvora::kOrdered, 0, 1, {-1}},
      {9, 2, 3, {-1, -1, -1, -1, -1, -1}},
      {kelvora::kNominal, 2, 3, {0, 0, 1, 0, 0, 1}},  // rows 1 and 2 of the three
  };
  for (const auto& c : cases) {
    std::vector<int> side(c.expected.size(), -1);
    kelvora::splitmat(c.kind, c.nsplit, c.nval, side.data());
    EXPECT_EQ(side, c.expected) << "kind " << c.kind << " nsplit " << c.nsplit;
  }
}

TEST(SplitCount, EveryExportedCopyAgrees) {
  // Column 4 ordered with values (1, 2, 2), column 5 nominal with (0, 0, 0).
  const std::vector<double> data = {0, 0, 0, 1, 1, 2, 1, 2, 3, 1, 2, 2, 0, 0, 0};
  const int n = 3, ncov = 2, kinds[2] = {kelvora::kOrdered, kelvora::kNominal};
  for (auto* count : {KELVORA_SPLITCOUNT_NAMES(PTR)}) {
    int nsplit[2] = {-5, -5}, nval[2] = {-5, -5};
    count(&n, &ncov, data.data(), kinds, nsplit, nval);
    EXPECT_EQ(nval[0], 2);
    EXPECT_EQ(nsplit[0], 1);
    EXPECT_EQ(nval[1], 1);
    EXPECT_EQ(nsplit[1], 0);
  }
  const int nsplit = 3, nval = 3, col = 4, ncol = 5;
  for (auto* sidemat : {KELVORA_SPLITMAT_NAMES(PTR)}) {
    std::vector<int> side(9, -1);
    sidemat(&col, &kinds[1], data.data(), &n, &ncol, &nsplit, &nval, side.data());
    EXPECT_EQ(side, (std::vector<int>{0, 0, 0, 1, 0, 1, 0, 1, 1}));
  }
}

}  // namespace
