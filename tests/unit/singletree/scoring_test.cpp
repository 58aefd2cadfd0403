// The incremental split scoring seen candidate by candidate, which the host tests cannot do: every
// candidate against the row-wise analysis where the two must agree, the subject-side rules where
// a covariate varies within subjects, and the first-maximum tie-break on split numbers through a
// scorer that hands the growth engine chosen statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kelvora/anova.h"
#include "engine/growth.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One candidate as the sink received it, with its own copy of the weighted statistics, so the
// record outlives the scorer's buffer; only the first `nw` entries of `wf` carry data.
struct Scored {
  kelvora::Candidate c;
  double wf[kelvora::kWeightGrid];
};

// Records candidates in the order the scorer delivers them; the tests walk that order as covariate
// by covariate, split 1 upward.
class Collect final : public kelvora::CandidateSink {
 public:
  void add(const kelvora::Candidate& c, const double* wf) override {
    // The empty braces zero the weight array, so entries past `nw` hold a fixed value rather than
    // leftovers.
    Scored s{c, {}};
    // Copies only `nw` entries because the scorer fills just `nweights` of them; reading further
    // could pick up unwritten values.
    for (int k = 0; k < nw; ++k) s.wf[k] = wf[k];
    all.push_back(s);
  }
  // Must be set to the `nweights` passed to the scorer, or the sink keeps only the first weighted
  // statistic.
  int nw = 1;
  std::vector<Scored> all;
};

// Column-major data: y, id, time, then covariates, `nsubj` subjects x `ntime` times, rows
// shuffled; `cov(s, t, c)` gives covariate c of subject s at time t.
template <class Cov>
std::vector<double> make_rows(int nsubj, int ntime, int ncov, unsigned seed, Cov cov) {
  // One generator drives both the shuffle and the responses, so a seed fixes the whole data set.
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  std::vector<int> order(static_cast<std::size_t>(nsubj * ntime));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Shuffling spreads each subject's rows over the matrix, so the scoring cannot rely on rows
  // being grouped by subject or by time.
  std::shuffle(order.begin(), order.end(), gen);
  const std::size_t m = order.size();
  std::vector<double> d(m * static_cast<std::size_t>(3 + ncov));
  for (std::size_t i = 0; i < m; ++i) {
    // Subject and 1-based time come from the unshuffled index; with `ntime` 4, index 9 is subject
    // 2 at time 2.
    const int s = order[i] / ntime, t = order[i] % ntime + 1;
    d[i] = nd(gen) + 0.3 * t + 0.5 * (s % 3);
    // Ids run 10, 13, 16 and so on; `reference_f` recovers the subject as (id - 10) / 3.
    d[m + i] = 10.0 + 3.0 * s;  // ids with gaps
    d[2 * m + i] = t;
    for (int c = 0; c < ncov; ++c) d[(3 + c) * m + i] = cov(s, t, c);
  }
  return d;
}

// Checks the value and split counts that `NodeValues` finds against the test's own counts for each
// covariate, then returns the candidates in their arrival order.
std::vector<Scored> score(const std::vector<double>& d, std::int64_t m, int ncol,
                          const std::vector<int>& vartype, const std::vector<int>& nval,
                          std::vector<int> nsplit, int nweights, double w, int* dfvec) {
  Collect sink;
  sink.nw = nweights;
  kelvora::NodeRows rows{d.data(), m, ncol};
  const kelvora::NodeValues v(rows, vartype.data());
  for (int c = 0; c < ncol - 3; ++c) {
    EXPECT_EQ(v.nval()[c], nval[c]);
    EXPECT_EQ(v.nsplit()[c], nsplit[c]);
  }
  // The caller chooses the weights: the full grid with w = -1 in the first test, and a single
  // weight of 0.5 in the second.
  kelvora::score_incremental(rows, vartype.data(), v, nweights, w, sink, dfvec);
  return sink.all;
}

// Side of a value of rank r (1-based) under split k.
int side_of(int kind, int r, int k) {
  // Ordered: ranks above k go right; with k = 2, ranks 1 and 2 stay left and rank 3 and above go
  // right.
  if (kind == 1) return r > k ? 1 : 0;
  // Nominal: rank 1 always stays left, and rank r >= 2 takes bit r - 2 of k. With k = 5 (binary
  // 101), ranks 2 and 4 go right and rank 3 stays left, so 2^(nval-1) - 1 splits cover every
  // grouping.
  return r == 1 ? 0 : static_cast<int>((static_cast<unsigned>(k) >> (r - 2)) & 1u);
}

// Returns 0 for a value that is not in the list; the callers only look up values taken from the
// same column.
int rank_of(const std::vector<double>& vals, double x) {
  for (std::size_t j = 0; j < vals.size(); ++j)
    if (vals[j] == x) return static_cast<int>(j) + 1;
  return 0;
}

// The size of the result is the covariate's number of distinct values, which the tests use as
// `nval`.
std::vector<double> sorted_distinct(const double* x, std::size_t m) {
  std::vector<double> v(x, x + m);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Relative agreement; an undefined reference value (an empty side-by-time cell) must be
// undefined in the scoring too.
void expect_rel(double a, double b, double tol) {
  if (std::isnan(b)) {
    EXPECT_TRUE(std::isnan(a));
  } else {
    // The tolerance scales with |b|, so a reference value of exactly 0 demands an exact 0.
    EXPECT_NEAR(a, b, tol * std::fabs(b));
  }
}

TEST(IncrementalScoring, EveryCandidateAgreesWithTheRowWiseAnalysisOnSubjectLevelData) {
  const int nsubj = 14, ntime = 4;
  const std::int64_t m = nsubj * ntime;
  // Column 4 ordered (a value per subject, some shared), 5 nominal with 4 categories, 6 ordered.
  auto d = make_rows(nsubj, ntime, 3, 5u, [](int s, int, int c) {
    if (c == 0) return static_cast<double>((s * 7) % 11);
    if (c == 1) return static_cast<double>(s % 4 + 1);
    return 0.25 * (s % 5);
  });
  const std::vector<int> vartype{1, 2, 1};
  std::vector<int> nval(3), nsplit(3);
  for (int c = 0; c < 3; ++c) {
    // Ordered covariates have nval - 1 splits and nominal ones 2^(nval-1) - 1; here the four
    // categories give 7.
    nval[c] = static_cast<int>(sorted_distinct(&d[(3 + c) * m], m).size());
    nsplit[c] = vartype[c] == 1 ? nval[c] - 1 : (1 << (nval[c] - 1)) - 1;
  }
  int dfvec[5] = {};
  const auto all = score(d, m, 6, vartype, nval, nsplit, kelvora::kWeightGrid, -1.0, dfvec);
  // The scorer must emit exactly one candidate per split of each covariate, with nothing skipped
  // and nothing repeated.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(nsplit[0] + nsplit[1] + nsplit[2]));
  std::size_t j = 0;
  for (int c = 0; c < 3; ++c) {
    const auto vals = sorted_distinct(&d[(3 + c) * m], m);
    for (int k = 1; k <= nsplit[c]; ++k, ++j) {
      const Scored& s = all[j];
      // `covcol` numbers columns from 1, so the first covariate, at 0-based column 3, is 4.
      EXPECT_EQ(s.c.covcol, c + 4);
      EXPECT_EQ(s.c.splitno, k);
      // Builds y, id, time and a 0/1 side column: the input the row-wise `repanova` analyses.
      std::vector<double> sdm(4 * m);
      double right = 0.0;
      for (std::int64_t i = 0; i < m; ++i) {
        sdm[i] = d[i];
        sdm[m + i] = d[m + i];
        sdm[2 * m + i] = d[2 * m + i];
        sdm[3 * m + i] = side_of(vartype[c], rank_of(vals, d[(3 + c) * m + i]), k);
        right += sdm[3 * m + i];
      }
      double f[2];
      int df[5];
      // Reference statistics and degrees of freedom come from the full row-wise analysis of this
      // single split.
      kelvora::repanova(static_cast<int>(m), sdm.data(), f, df);
      expect_rel(s.c.fgroup, f[0], 1e-10);
      expect_rel(s.c.fint, f[1], 1e-10);
      EXPECT_EQ(s.c.rightcount, right);
      for (int w = 0; w < kelvora::kWeightGrid; ++w) {
        const double wt = static_cast<double>(w) * 0.1;
        // Exact equality: each weighted statistic must be computed as (1 - wt) * fint + wt *
        // fgroup, with grid step 0.1.
        EXPECT_EQ(s.wf[w], (1.0 - wt) * s.c.fint + wt * s.c.fgroup);
      }
      // `dfvec` is shared across candidates; with every subject wholly on one side, each split
      // must give the row-wise degrees of freedom.
      for (int q = 0; q < 5; ++q) EXPECT_EQ(dfvec[q], df[q]);
    }
  }
  // With 14 subjects and 4 times: 12 and 36.
  EXPECT_EQ(dfvec[3], nsubj - 2);
  EXPECT_EQ(dfvec[4], (ntime - 1) * (nsubj - 2));
}

// The split-plot statistics with each row on its own side but each subject compared, in the
// subject term, with the mean of one given side.
void reference_f(const std::vector<double>& d, std::int64_t m, const std::vector<int>& rowside,
                 const std::vector<int>& subjside, int nsubj, int ntime, double* fgroup,
                 double* fint) {
  auto subj = [&](std::int64_t i) { return static_cast<int>((d[m + i] - 10.0) / 3.0); };
  double ybar = 0;
  for (std::int64_t i = 0; i < m; ++i) ybar += d[i];
  ybar /= static_cast<double>(m);
  // Sums and counts by side, by time, by subject and by side-by-time cell; the cell index is 2t +
  // g.
  std::vector<double> gs(2), gc(2), ts(ntime), tc(ntime), ss(nsubj), sc(nsubj), cs(2 * ntime),
      cc(2 * ntime);
  double sst = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    const int g = rowside[i], t = static_cast<int>(d[2 * m + i]) - 1, s = subj(i);
    gs[g] += d[i], gc[g] += 1, ts[t] += d[i], tc[t] += 1, ss[s] += d[i], sc[s] += 1;
    cs[2 * t + g] += d[i], cc[2 * t + g] += 1;
    sst += (d[i] - ybar) * (d[i] - ybar);
  }
  // A side with no rows gives 0/0 = NaN here, which carries into both F values; `expect_rel` then
  // requires NaN from the scoring too.
  const double g0 = gs[0] / gc[0], g1 = gs[1] / gc[1], gm[2] = {g0, g1};
  const double ssg = gc[0] * (g0 - ybar) * (g0 - ybar) + gc[1] * (g1 - ybar) * (g1 - ybar);
  double sstime = 0, ssint = 0, sssubj = 0;
  for (int t = 0; t < ntime; ++t) {
    const double tm = ts[t] / tc[t];
    sstime += tc[t] * (tm - ybar) * (tm - ybar);
    for (int g = 0; g < 2; ++g) {
      const double e = cs[2 * t + g] / cc[2 * t + g] - gm[g] - tm + ybar;
      ssint += cc[2 * t + g] * e * e;
    }
  }
  for (int s = 0; s < nsubj; ++s) {
    // Each subject is compared with the mean of its assigned side, not the sides of its own rows;
    // this is where a straddling subject changes the statistics.
    const double e = ss[s] / sc[s] - gm[subjside[s]];
    sssubj += sc[s] * e * e;
  }
  // The error sum of squares is what remains after the five other terms are taken away.
  const double sserr = sst - ssg - sstime - ssint - sssubj;
  *fgroup = ssg / (sssubj / (nsubj - 2));
  *fint = (ssint / (ntime - 1)) / (sserr / ((ntime - 1) * (nsubj - 2)));
}

TEST(IncrementalScoring, CovariatesVaryingWithinSubjectsFollowTheSubjectSideRules) {
  const int nsubj = 9, ntime = 3;
  const std::int64_t m = nsubj * ntime;
  // Ordered: subject s at time t has s + t, so subjects straddle most splits. Nominal: the
  // category changes with time for some subjects.
  auto d = make_rows(nsubj, ntime, 2, 11u, [](int s, int t, int c) {
    if (c == 0) return static_cast<double>(s + t);
    // Subjects with s % 3 == 0 take category t, so their category changes over time; the others
    // keep 2 or 3. That gives three categories and three splits.
    return static_cast<double>(s % 3 == 0 ? t : s % 3 + 1);
  });
  const std::vector<int> vartype{1, 2};
  std::vector<int> nval(2), nsplit(2);
  for (int c = 0; c < 2; ++c) {
    nval[c] = static_cast<int>(sorted_distinct(&d[(3 + c) * m], m).size());
    nsplit[c] = vartype[c] == 1 ? nval[c] - 1 : (1 << (nval[c] - 1)) - 1;
  }
  int dfvec[5] = {};
  // One weight of 0.5; only the unweighted statistics are compared here.
  const auto all = score(d, m, 5, vartype, nval, nsplit, 1, 0.5, dfvec);
  std::size_t j = 0;
  int straddling = 0;
  for (int c = 0; c < 2; ++c) {
    const auto vals = sorted_distinct(&d[(3 + c) * m], m);
    for (int k = 1; k <= nsplit[c]; ++k, ++j) {
      // `first` starts at 2, meaning no row of the subject has been seen yet.
      std::vector<int> rowside(m), subjside(nsubj, 1), seen(nsubj, 0);
      std::vector<int> first(nsubj, 2);
      for (std::int64_t i = 0; i < m; ++i) {
        const int s = static_cast<int>((d[m + i] - 10.0) / 3.0);
        rowside[i] = side_of(vartype[c], rank_of(vals, d[(3 + c) * m + i]), k);
        if (vartype[c] == 1) {
          // Ordered: side 0 once any of the subject's rows has moved there.
          if (rowside[i] == 0) subjside[s] = 0;
        } else {
          subjside[s] = rowside[i];  // nominal: the side of its last row in row order
        }
        if (first[s] == 2) first[s] = rowside[i];
        // A subject counts as straddling once any row falls on a different side from its first
        // row.
        if (first[s] != rowside[i]) seen[s] = 1;
      }
      for (int s = 0; s < nsubj; ++s) straddling += seen[s];
      double fg = 0, fi = 0;
      reference_f(d, m, rowside, subjside, nsubj, ntime, &fg, &fi);
      expect_rel(all[j].c.fgroup, fg, 1e-10);
      expect_rel(all[j].c.fint, fi, 1e-10);
    }
  }
  // Summed over all candidates; without straddling subjects, the subject-side rules would never be
  // exercised.
  EXPECT_GT(straddling, 10);  // the rules were exercised
}

TEST(IncrementalScoring, EveryInstructionPathGivesTheSameBits) {
  // Continuous, tied, nominal and within-subject covariates, enough distinct values for many
  // batches of lanes and a last, partial one.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    // `ntime` cycles over 3, 4, 5, 2, 3, 4 for seeds 1 to 6, and the subject count grows from 37
    // to 72.
    const int nsubj = 30 + 7 * static_cast<int>(seed), ntime = 2 + static_cast<int>(seed) % 4;
    const std::int64_t m = std::int64_t{nsubj} * ntime;
    auto d = make_rows(nsubj, ntime, 4, seed, [seed](int s, int t, int c) {
      if (c == 0) return std::sin(1.7 * s + seed);
      if (c == 1) return static_cast<double>((s * 5) % 7);
      if (c == 2) return static_cast<double>(s % 5 + 1);
      return static_cast<double>((s + t) % 9);
    });
    const std::vector<int> vartype{1, 1, 2, 1};
    const kelvora::NodeRows rows{d.data(), m, 7};
    const kelvora::NodeValues v(rows, vartype.data());
    for (int nw : {1, kelvora::kWeightGrid}) {
      std::vector<std::vector<Scored>> out;
      for (const auto path : {kelvora::LanePath::Portable, kelvora::LanePath::Avx2}) {
        // Paths the machine cannot run are skipped; with only one path left, the comparison loop
        // below checks nothing.
        if (!kelvora::lane_path_runs(path)) continue;
        Collect sink;
        sink.nw = nw;
        int dfvec[5] = {};
        kelvora::score_incremental_on(path, rows, vartype.data(), v, nw, 0.4, sink, dfvec);
        out.push_back(sink.all);
      }
      ASSERT_FALSE(out.empty());
      ASSERT_GT(out[0].size(), 40u);
      for (std::size_t p = 1; p < out.size(); ++p) {
        ASSERT_EQ(out[p].size(), out[0].size());
        for (std::size_t j = 0; j < out[0].size(); ++j) {
          // Bitwise comparison: NaN statistics must match across paths, and so must the sign of a
          // zero.
          EXPECT_EQ(std::memcmp(&out[p][j].c, &out[0][j].c, sizeof(kelvora::Candidate)), 0) << j;
          EXPECT_EQ(std::memcmp(out[p][j].wf, out[0][j].wf, sizeof(double) * nw), 0) << j;
        }
      }
    }
  }
}

// A scorer that offers the growth engine four candidates with chosen statistics.
double g_fixed[4][2];
// Ignores the data: offers column 4 splits 1 to 3, then column 5 split 1, each with the statistics
// in `g_fixed`, and weights them as the scoring does.
void fixed_candidates(const kelvora::NodeRows&, const int*, const kelvora::NodeValues&,
                      int nweights, double w, kelvora::CandidateSink& sink, int* dfvec) {
  const int cols[4] = {4, 4, 4, 5}, splits[4] = {1, 2, 3, 1};
  for (int j = 0; j < 4; ++j) {
    kelvora::Candidate c{cols[j], splits[j], g_fixed[j][0], g_fixed[j][1], 8.0};
    double wf[kelvora::kWeightGrid];
    for (int k = 0; k < nweights; ++k) {
      const double wt = nweights == 1 ? w : static_cast<double>(k) * 0.1;
      wf[k] = (1.0 - wt) * c.fint + wt * c.fgroup;
    }
    sink.add(c, wf);
  }
  // 6 = 8 subjects - 2, and 6 = (2 times - 1) * 6; `b1` and `b2` provide entries up to index 6.
  const int df[5] = {1, 1, 1, 6, 6};
  for (int q = 0; q < 5; ++q) dfvec[q] = df[q];
}

bool admit_all(const kelvora::NodeRows&, const int*, const kelvora::NodeValues&) { return true; }
// The admission test runs first and the scoring second; admitting every node lets the root always
// reach the fixed candidates.
const kelvora::NodeScorer fixed_scorer{&admit_all, &fixed_candidates};

TEST(GrowthSelection, FirstMaximumSkipsNaNAndKeepsTheLowerSplitNumberOnTies) {
  // Eight subjects, two times; covariate 4 takes 4 values, covariate 5 two.
  const int n = 16;
  std::vector<double> d(5 * n);
  for (int i = 0; i < n; ++i) {
    const int s = i / 2;
    d[i] = 0.1 * i + (s % 2);
    d[n + i] = s + 1;
    d[2 * n + i] = i % 2 + 1;
    d[3 * n + i] = s % 4;
    d[4 * n + i] = s % 2;
  }
  const std::vector<int> vartype{1, 1};
  std::vector<double> b1(6), b2(6);
  // Entry k - 1 holds beta(1/2, k/2) for k = 1 to 6.
  for (int k = 1; k <= 6; ++k) b1[k - 1] = b2[k - 1] = std::beta(0.5, k / 2.0);
  struct Case {
    double f[4][2];
    int col, split;  // 0: refused
  };
  // Expected choices: a NaN is skipped and a tie at 5 keeps split 2; a tie at 7 keeps column 4
  // split 3 over column 5 split 1; a single maximum of 3.5 picks column 5; all NaN leaves the root
  // unsplit.
  const Case cases[] = {
      {{{kNaN, 1}, {5, 5}, {5, 5}, {5, 5}}, 4, 2},
      {{{1, 1}, {2, 2}, {7, 7}, {7, 7}}, 4, 3},
      {{{1, 1}, {2, 2}, {3, 3}, {3.5, 3.5}}, 5, 1},
      {{{kNaN, 1}, {kNaN, 2}, {kNaN, 3}, {kNaN, 3}}, 0, 0},  // all NaN: the first, p = 1
  };
  for (const Case& c : cases) {
    for (int q = 0; q < 4; ++q) g_fixed[q][0] = c.f[q][0], g_fixed[q][1] = c.f[q][1];
    // Each case runs once with a fixed weight of 0.5 and once with -1.0, the value the first test
    // paired with the full weight grid.
    for (double weight : {0.5, -1.0}) {
      std::vector<int> nodemat(2 * n);
      std::vector<double> splitstat(3), treemat(30);
      int rootonly = -1;
      kelvora::grow_tree({.weight = weight, .maxdepth = 2, .minchild = 1, .minnode = 1,
                          .alpha = 1.0, .n = n, .ncol = 5, .rowmult = 1, .datamat = d.data(),
                          .vartype = vartype.data(), .betatab1 = b1.data(),
                          .betatab2 = b2.data(), .nodemat = nodemat.data(),
                          .splitstat = splitstat.data(), .rootonly = &rootonly,
                          .treemat = treemat.data(), .scorer = &fixed_scorer});
      EXPECT_EQ(rootonly, c.col == 0 ? 1 : 0);
      // Entries 9 and 12 hold the root's chosen covariate column and split number, with 0 for both
      // when the root is refused.
      EXPECT_EQ(treemat[3 * 3], c.col);
      EXPECT_EQ(treemat[4 * 3], c.split);
    }
  }
}

}  // namespace
