// Weakest-link steps on hand-made trees: census, branch means and ties, cuts of the root and of
// an inner node, the second-set cut, empty matrices, values out of range and deep sparse trees.
#include "kelvora/weakestlink.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

extern "C" {
void cvgterminalnodecount_(const int*, const int*, const int*, int*, int*, int*, int*);
void cvgweaknode_(const int*, const int*, const int*, const double*, const int*, int*, double*);
void cvgpruntreemat_(const int*, const int*, const int*, const int*, const double*, double*, int*);
void cvgpruntreemattest_(const int*, const int*, const int*, const int*, int*);
}

namespace {

struct Census {
  int ninternal = -1, ntotal = -1;
  std::vector<int> isinternal, internalid;
};

Census census(const std::vector<int>& nodemat, int n, int maxdepth) {
  const std::size_t nnodes = static_cast<std::size_t>(kelvora::nnodes_of(maxdepth));
  Census c{-1, -1, std::vector<int>(nnodes, 7), std::vector<int>(nnodes, 7)};
  kelvora::terminalnodecount(nodemat.data(), n, maxdepth, &c.ninternal, c.isinternal.data(),
                             c.internalid.data(), &c.ntotal);
  return c;
}

struct Weak {
  int id = -5;
  double mean = -1.5;
};

// `internalid` as given, padded with zeros to `nnodes`.
Weak weakest(int maxdepth, const std::vector<double>& splitstat, std::vector<int> internalid) {
  internalid.resize(static_cast<std::size_t>(kelvora::nnodes_of(maxdepth)), 0);
  Weak w;
  kelvora::weaknode(maxdepth, splitstat.data(), internalid.data(), &w.id, &w.mean);
  return w;
}

// Column-major matrix from rows.
std::vector<int> columns(const std::vector<std::vector<int>>& rows) {
  std::vector<int> m;
  for (std::size_t l = 0; l < rows[0].size(); ++l)
    for (const auto& r : rows) m.push_back(r[l]);
  return m;
}

// D = 3, nodes 1, 2 and 3 split, `splitstat` 5, 2, 3.
const std::vector<int> kThree = columns({{1, 2, 4}, {1, 2, 5}, {1, 3, 6}, {1, 3, 7}});
const std::vector<double> kThreeStat = {5, 2, 3, 0, 0, 0, 0};

TEST(WeakestLink, CensusOfSmallTrees) {
  const Census root = census(columns({{1, 0, 0}, {1, 0, 0}}), 2, 3);
  EXPECT_EQ(root.ninternal, 0);
  EXPECT_EQ(root.ntotal, 1);
  EXPECT_EQ(root.isinternal, std::vector<int>(7, 0));
  EXPECT_EQ(root.internalid, std::vector<int>(7, 0));

  const Census one = census({1, 1, 1}, 3, 1);
  EXPECT_EQ(one.ninternal, 0);
  EXPECT_EQ(one.ntotal, 1);

  const Census split = census(columns({{1, 2}, {1, 3}, {1, 3}}), 3, 2);
  EXPECT_EQ(split.ninternal, 1);
  EXPECT_EQ(split.ntotal, 3);
  EXPECT_EQ(split.internalid, (std::vector<int>{1, 0, 0}));

  const Census three = census(kThree, 4, 3);
  EXPECT_EQ(three.ninternal, 3);
  EXPECT_EQ(three.ntotal, 7);
  EXPECT_EQ(three.isinternal, (std::vector<int>{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(three.internalid, (std::vector<int>{1, 2, 3, 0, 0, 0, 0}));

  const Census empty = census({}, 0, 3);
  EXPECT_EQ(empty.ninternal, 0);
  EXPECT_EQ(empty.ntotal, 0);
  EXPECT_EQ(empty.internalid, std::vector<int>(7, 0));
}

TEST(WeakestLink, BranchMeansAndTies) {
  const Weak none = weakest(3, kThreeStat, std::vector<int>(7, 0));
  EXPECT_EQ(none.id, -5);
  EXPECT_EQ(none.mean, -1.5);

  const Weak root = weakest(3, {4.25, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(root.id, 1);
  EXPECT_EQ(root.mean, 4.25);

  const Weak three = weakest(3, kThreeStat, {1, 2, 3, 0, 0, 0, 0});
  EXPECT_EQ(three.id, 2);
  EXPECT_EQ(three.mean, 2.0);
  EXPECT_EQ(weakest(3, kThreeStat, {1, 0, 0, 0, 0, 0, 0}).mean, 10.0 / 3.0);

  const Weak tie = weakest(3, {5, 3, 3, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0, 0});
  EXPECT_EQ(tie.id, 2);
  EXPECT_EQ(tie.mean, 3.0);

  // Every slot enters the sum, only positive ones the count; slots below level D-1 do not enter.
  EXPECT_EQ(weakest(4, {1, -0.5, 0, 2, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}, {1}).mean,
            (1 + -0.5 + 2) / 2.0);
}

// The branch sum adds level by level from the node down; grouping by subtrees rounds differently.
TEST(WeakestLink, BranchSumKeepsLevelOrder) {
  std::vector<double> stat(15, 0.0);
  for (int s = 0; s < 7; ++s) stat[s] = s == 1 ? 1e16 : 1.0;
  const double levelwise = ((((((1.0 + 1e16) + 1.0) + 1.0) + 1.0) + 1.0) + 1.0) / 7.0;
  const double subtrees = ((1.0 + ((1e16 + 1.0) + 1.0)) + ((1.0 + 1.0) + 1.0)) / 7.0;
  ASSERT_NE(levelwise, subtrees);
  EXPECT_EQ(weakest(4, stat, {1}).mean, levelwise);
}

TEST(WeakestLink, CutOfTheRoot) {
  std::vector<double> pruned(7, -1.0);
  std::vector<int> cut(kThree.size(), -1);
  kelvora::pruntreemat(kThree.data(), 3, 4, 1, kThreeStat.data(), pruned.data(), cut.data());
  EXPECT_EQ(cut, columns({{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(pruned, std::vector<double>(7, 0.0));
  EXPECT_EQ(census(cut, 4, 3).ntotal, 1);
}

// D = 4: node 2 splits into 4 (split, children 8 and 9) and 5; node 3 into 6 (split) and 7.
// Slot 10 holds a value that no row passes through, so the cut leaves it.
TEST(WeakestLink, CutOfAnInnerNodeOfFourLevels) {
  const std::vector<int> tree = columns(
      {{1, 2, 4, 8}, {1, 2, 4, 9}, {1, 2, 5, 0}, {1, 3, 6, 12}, {1, 3, 6, 13}, {1, 3, 7, 0}});
  std::vector<double> stat(15, 0.0);
  stat[0] = 5;
  stat[1] = 4;
  stat[2] = 3;
  stat[3] = 2;
  stat[5] = 1.5;
  stat[8] = 0.25;
  stat[9] = 0.75;
  const Census c = census(tree, 6, 4);
  EXPECT_EQ(c.ninternal, 5);
  EXPECT_EQ(c.ntotal, 11);

  std::vector<double> pruned(15, -1.0);
  std::vector<int> cut(tree.size(), -1);
  kelvora::pruntreemat(tree.data(), 4, 6, 2, stat.data(), pruned.data(), cut.data());
  EXPECT_EQ(
      cut,
      columns(
          {{1, 2, 0, 0}, {1, 2, 0, 0}, {1, 2, 0, 0}, {1, 3, 6, 12}, {1, 3, 6, 13}, {1, 3, 7, 0}}));
  std::vector<double> expect = stat;
  expect[1] = expect[3] = expect[8] = 0.0;
  EXPECT_EQ(pruned, expect);

  // The second row set: untouched by a cut that none of its rows passes, cut like the tree else.
  const std::vector<int> right = columns({{1, 3, 6, 13}, {1, 3, 7, 0}});
  std::vector<int> same(right.size(), -1);
  kelvora::pruntreemattest(right.data(), 4, 2, 2, same.data());
  EXPECT_EQ(same, right);
  std::vector<int> cuttest(tree.size(), -1);
  kelvora::pruntreemattest(tree.data(), 4, 6, 2, cuttest.data());
  EXPECT_EQ(cuttest, cut);
}

TEST(WeakestLink, EmptyMatrixStillCutsSplitstat) {
  std::vector<double> pruned(7, -1.0);
  int dummy = -1;
  kelvora::pruntreemat(&dummy, 3, 0, 3, kThreeStat.data(), pruned.data(), &dummy);
  EXPECT_EQ(pruned, (std::vector<double>{5, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(dummy, -1);
}

// Values the callers never pass: no access leaves the arrays (checked by the sanitizer build).
TEST(WeakestLink, OutOfRangeValuesStayInsideTheArrays) {
  // Entries that are not node slots of D = 3 are ignored by the census.
  const Census odd = census(columns({{1, 99, 0}, {1, -4, 3}, {1, 2, 0}}), 3, 3);
  EXPECT_EQ(odd.ninternal, 1);  // the root
  EXPECT_EQ(odd.ntotal, 3);     // + terminals 2 and 3
  EXPECT_EQ(odd.internalid, (std::vector<int>{1, 0, 0, 0, 0, 0, 0}));

  // Depths outside 1..31 write nothing but the census counts.
  for (int depth : {0, -2, 32}) {
    int nint = -1, ntot = -1, flag = 5, id = 5, weakid = -5;
    double weakmean = -1.5;
    kelvora::terminalnodecount(kThree.data(), 1, depth, &nint, &flag, &id, &ntot);
    kelvora::weaknode(depth, kThreeStat.data(), &id, &weakid, &weakmean);
    EXPECT_EQ(nint, 0);
    EXPECT_EQ(ntot, 0);
    EXPECT_EQ(flag + id + weakid, 5);
    EXPECT_EQ(weakmean, -1.5);
  }

  // internalid entries outside 1..nnodes are skipped.
  EXPECT_EQ(weakest(3, kThreeStat, {0, -3, 99, 0, 0, 0, 3}).id, 7);

  // A cutnode outside 1..nnodes cuts nothing; a slot of the deepest level clears only its own
  // splitstat entry, having nothing below it.
  for (int cutnode : {0, -3, 8, INT_MAX}) {
    std::vector<double> pruned(7, -1.0);
    std::vector<int> cut(kThree.size(), -1);
    kelvora::pruntreemat(kThree.data(), 3, 4, cutnode, kThreeStat.data(), pruned.data(),
                         cut.data());
    EXPECT_EQ(cut, kThree) << cutnode;
    EXPECT_EQ(pruned, kThreeStat) << cutnode;
  }
  std::vector<double> stat = kThreeStat, pruned(7, -1.0);
  stat[4] = 0.5;
  std::vector<int> cut(kThree.size(), -1);
  kelvora::pruntreemat(kThree.data(), 3, 4, 5, stat.data(), pruned.data(), cut.data());
  EXPECT_EQ(cut, kThree);
  EXPECT_EQ(pruned, kThreeStat);
}

// A spine of depth 20 with a terminal right child at every level: a whole pruning step over a
// million node slots, through the exported copies of one family.
TEST(WeakestLink, PruningStepOnADeepSparseTree) {
  const int depth = 20, n = depth;
  const std::size_t nnodes = static_cast<std::size_t>(kelvora::nnodes_of(depth));
  std::vector<int> tree(static_cast<std::size_t>(n) * depth, 0);
  std::vector<double> stat(nnodes, 0.0);
  for (int r = 0; r < n; ++r) {
    // Row r follows the left spine to level r + 1, then, except the last row, turns right.
    for (int l = 0; l <= r; ++l) tree[l * n + r] = 1 << l;
    if (r + 1 < depth) tree[(r + 1) * n + r] = (1 << (r + 1)) + 1;
  }
  for (int l = 0; l < depth - 1; ++l) stat[(std::size_t{1} << l) - 1] = 20.0 - l;  // spine
  int nint = -1, ntot = -1;
  std::vector<int> flags(nnodes, 3), ids(nnodes, 3);
  cvgterminalnodecount_(tree.data(), &n, &depth, &nint, flags.data(), ids.data(), &ntot);
  EXPECT_EQ(nint, 19);
  EXPECT_EQ(ntot, 39);
  int weakid = 0;
  double weakmean = 0;
  cvgweaknode_(&depth, &nint, flags.data(), stat.data(), ids.data(), &weakid, &weakmean);
  EXPECT_EQ(weakid, 1 << 18);
  EXPECT_EQ(weakmean, 2.0);
  std::vector<double> pruned(nnodes, -1.0);
  std::vector<int> cut(tree.size(), -1), cuttest(tree.size(), -1);
  cvgpruntreemat_(tree.data(), &depth, &n, &weakid, stat.data(), pruned.data(), cut.data());
  cvgpruntreemattest_(tree.data(), &depth, &n, &weakid, cuttest.data());
  std::vector<int> expect = tree;
  expect[(depth - 1) * n + (n - 2)] = 0;
  expect[(depth - 1) * n + (n - 1)] = 0;
  EXPECT_EQ(cut, expect);
  EXPECT_EQ(cuttest, expect);
  EXPECT_EQ(pruned[(std::size_t{1} << 18) - 1], 0.0);
  EXPECT_EQ(pruned[0], 20.0);
}

// Depth 31: descendant slots and the level of a node pass 2^31; the second-set cut needs no
// table of node slots, so it runs at full depth on a sparse matrix.
TEST(WeakestLink, SecondSetCutAtDepthThirtyOne) {
  const int depth = 31, m = 3;
  std::vector<int> tree(static_cast<std::size_t>(m) * depth, 0);
  for (int l = 0; l < depth; ++l) {
    tree[l * m + 0] = static_cast<int>(std::int64_t{1} << l);             // left spine
    tree[l * m + 1] = static_cast<int>((std::int64_t{2} << l) - 1);       // right spine
    if (l < 5) tree[l * m + 2] = static_cast<int>(std::int64_t{1} << l);  // ends at level 5
  }
  struct Cut {
    int cutnode, row;  // row that loses its level-31 entry, -1 for none
  };
  for (const Cut c : {Cut{1 << 29, 0}, Cut{(1 << 30) - 1, 1}, Cut{INT_MAX, -1}, Cut{1 << 30, -1}}) {
    std::vector<int> out(tree.size(), -1);
    kelvora::pruntreemattest(tree.data(), depth, m, c.cutnode, out.data());
    std::vector<int> expect = tree;
    if (c.row >= 0) expect[30 * m + c.row] = 0;
    EXPECT_EQ(out, expect) << c.cutnode;
  }
}

}  // namespace
