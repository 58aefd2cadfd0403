// The node row copy: order of the copied rows, untouched rows beyond the node, a count `m`
// smaller than the node, and the 9- and 8-argument exported forms.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "kelvora/routing.h"

extern "C" {
void nodedatanumber_(const double*, const int*, const int*, const int*, const int*, const int*,
                     const int*, const int*, double*);
void threetreesnodedatanumber_(const double*, const int*, const int*, const int*, const int*,
                               const int*, const int*, double*);
}

namespace {

constexpr double kUnset = -99.0;

// 5 rows x 2 columns; at level 2 rows 2, 4 and 5 are in node 3.
const std::vector<double> kData = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50};
const std::vector<int> kNodemat = {1, 1, 1, 1, 1, 2, 3, 2, 3, 3};

std::vector<double> copy_node(int node, int level, int m) {
  std::vector<double> out(static_cast<std::size_t>(m > 0 ? m : 1) * 2, kUnset);
  kelvora::node_rows(kData.data(), 5, 2, node, level, kNodemat.data(), m, out.data());
  return out;
}

TEST(NodeRows, CopiesTheNodeRowsInDataOrder) {
  EXPECT_EQ(copy_node(3, 2, 4), (std::vector<double>{2, 4, 5, kUnset, 20, 40, 50, kUnset}));
  EXPECT_EQ(copy_node(1, 1, 5), kData);
  EXPECT_EQ(copy_node(6, 2, 2), (std::vector<double>(4, kUnset)));
}

// Out-of-contract counts and levels: at most `m` rows, nothing for a level below 1.
TEST(NodeRows, NeverWritesPastNoderows) {
  EXPECT_EQ(copy_node(3, 2, 2), (std::vector<double>{2, 4, 20, 40}));
  EXPECT_EQ(copy_node(3, 2, 0), (std::vector<double>(2, kUnset)));
  EXPECT_EQ(copy_node(1, 0, 5), (std::vector<double>(10, kUnset)));
}

TEST(NodeRows, NineArgumentFormIgnoresArgumentSix) {
  const int n = 5, ncol = 2, level = 31, m = 2;
  const int node = INT_MAX;  // the last slot of a depth-31 tree
  std::vector<int> nodemat(n * 31, 0);
  nodemat[30 * n + 1] = node;
  nodemat[30 * n + 3] = node;
  std::vector<double> eight(4, kUnset);
  threetreesnodedatanumber_(kData.data(), &n, &ncol, &node, &level, nodemat.data(), &m,
                            eight.data());
  EXPECT_EQ(eight, (std::vector<double>{2, 4, 20, 40}));
  for (int spare : {-7, 0, 31, INT_MAX}) {
    std::vector<double> nine(4, kUnset);
    nodedatanumber_(kData.data(), &n, &ncol, &node, &level, &spare, nodemat.data(), &m,
                    nine.data());
    EXPECT_EQ(nine, eight) << "argument 6 = " << spare;
  }
}

}  // namespace
