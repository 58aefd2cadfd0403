// Exact screening of candidate splits: a selection that lets the scorers leave out candidates
// chooses, on thousands of random and adversarial nodes, the very candidate (to the bit) that it
// chooses with every candidate computed, under both scorers, fixed weights and the weight
// search, on every instruction path; whole trees grown either way agree bit for bit; and on a
// large node most candidates are indeed left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/growth.h"
#include "kelvora/candidates.h"

namespace {

using kelvora::Candidate;
using kelvora::kWeightGrid;
using kelvora::LanePath;
using kelvora::NodeScorer;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The same bits, or both NaN: which operand's NaN an operation passes on (its sign, its payload)
// depends on the order in which the compiler puts commutative operands, and a NaN statistic
// never reaches an output (its weighted statistic is NaN, and such a split is refused).
bool same_value(double a, double b) { return same_bits(a, b) || (a != a && b != b); }

// The selection's rule: per weight the first candidate with the largest value, NaN never
// winning, the node's first candidate when every value is NaN.
class FirstMax final : public kelvora::CandidateSink {
 public:
  FirstMax(int nw, bool screens) : nw_(nw), screens_(screens) {}
  bool screens() const override { return screens_; }
  void add(const Candidate& c, const double* wf) override {
    if (count++ == 0) {
      for (int k = 0; k < nw_; ++k) pick[k] = c, pickwf[k] = wf[k];
    }
    for (int k = 0; k < nw_; ++k) {
      if (wf[k] != wf[k] || (found_[k] && !(wf[k] > pickwf[k]))) continue;
      found_[k] = true;
      pick[k] = c;
      pickwf[k] = wf[k];
    }
  }
  std::int64_t count = 0;
  Candidate pick[kWeightGrid] = {};
  double pickwf[kWeightGrid] = {};

 private:
  int nw_;
  bool screens_;
  bool found_[kWeightGrid] = {};
};

using kelvora::MaskBrackets;
using ScoreOn = void (*)(LanePath, const kelvora::NodeRows&, const int*, const kelvora::NodeValues&,
                         int, double, kelvora::CandidateSink&, int*, MaskBrackets);

struct Scorer {
  const char* name;
  const NodeScorer* scorer;
  ScoreOn on;
};
const Scorer kScorers[] = {
    {"incremental", &kelvora::kIncrementalScorer, &kelvora::score_incremental_on},
    {"rowwise", &kelvora::kRowWiseScorer, &kelvora::score_rowwise_on},
};

// Fixed weights (inside, at the ends of and outside [0, 1], and NaN), then the weight search.
const double kWeights[] = {0.5, 0.0, 1.0, 1.7, -0.4, kNaN, -1.0};

// A node in the data layout with its covariate kinds.
struct Node {
  std::int64_t m = 0;
  int ncol = 0;
  std::vector<double> d;
  std::vector<int> vartype;
};

// A random node drawn to provoke the screening: the response plain, offset by 1e8 (its sums
// cancel), constant (every statistic NaN), on a coarse grid (exact ties), mirrored between two
// halves of the subjects, perturbed by 1e-12 around a pattern (near-ties) or holding a NaN;
// covariates per subject, per row (subjects on both sides), with few values, duplicated,
// mirrored, nominal; rows missing (empty side x time cells) and shuffled.
Node random_node(std::mt19937& gen) {
  std::uniform_int_distribution<int> nsubj_d(3, 22), ntime_d(2, 4), mode_d(0, 6), kind_d(0, 5),
      ncov_d(2, 4), pct(0, 99);
  std::normal_distribution<double> nd;
  const int nsubj = nsubj_d(gen), ntime = ntime_d(gen), mode = mode_d(gen), ncov = ncov_d(gen);
  const int missing = pct(gen) < 40 ? pct(gen) % 25 : 0;  // percent of rows left out
  std::vector<int> kinds(ncov);
  for (int& k : kinds) k = kind_d(gen);
  // Values of subject s (and, for per-row covariates, of every time) for the first half of the
  // subjects; the mirrored half reflects them.
  const int half = (nsubj + 1) / 2;
  std::vector<std::vector<double>> ys(nsubj, std::vector<double>(ntime));
  std::vector<std::vector<std::vector<double>>> xs(
      ncov, std::vector<std::vector<double>>(nsubj, std::vector<double>(ntime)));
  for (int s = 0; s < nsubj; ++s) {
    const double subj = nd(gen);
    for (int t = 0; t < ntime; ++t) {
      const double noise = nd(gen);
      double y = subj + 0.4 * t + noise;
      if (mode == 1) y = 1e8 + y;
      if (mode == 2) y = 3.25;
      if (mode == 3) y = std::round(2.0 * y);
      if (mode == 5) y = (s % 3) + 0.5 * t + 1e-12 * noise;
      ys[s][t] = y;
    }
    const double xsubj = nd(gen);
    for (int c = 0; c < ncov; ++c) {
      for (int t = 0; t < ntime; ++t) {
        double x = 0.0;
        switch (kinds[c]) {
          case 0:  // per subject
            x = xsubj;
            break;
          case 1:  // per row
            x = nd(gen);
            break;
          case 2:  // few values, tied
            x = static_cast<double>(s % 4);
            break;
          case 3:  // duplicate of the first
            x = c > 0 ? xs[0][s][t] : xsubj;
            break;
          case 4:  // mirror of the first
            x = c > 0 ? -xs[0][s][t] : -xsubj;
            break;
          default:  // nominal
            x = static_cast<double>(1 + (s * 7 + c) % 4);
            break;
        }
        xs[c][s][t] = x;
      }
    }
  }
  if (mode == 4) {
    for (int s = half; s < nsubj; ++s) {
      for (int t = 0; t < ntime; ++t) {
        ys[s][t] = -ys[s - half][t];
        for (int c = 0; c < ncov; ++c) xs[c][s][t] = -xs[c][s - half][t];
      }
    }
  }
  struct Row {
    int s, t;
  };
  std::vector<Row> rows;
  for (int s = 0; s < nsubj; ++s) {
    for (int t = 0; t < ntime; ++t) {
      if (pct(gen) < missing) continue;
      rows.push_back({s, t});
    }
  }
  std::shuffle(rows.begin(), rows.end(), gen);
  Node n;
  n.m = static_cast<std::int64_t>(rows.size());
  n.ncol = 3 + ncov;
  n.d.resize(static_cast<std::size_t>(n.m * n.ncol));
  for (std::int64_t i = 0; i < n.m; ++i) {
    const Row r = rows[static_cast<std::size_t>(i)];
    n.d[i] = ys[r.s][r.t];
    n.d[n.m + i] = 100.0 + 7.0 * r.s;
    n.d[2 * n.m + i] = r.t + 1;
    for (int c = 0; c < ncov; ++c) n.d[(3 + c) * n.m + i] = xs[c][r.s][r.t];
  }
  if (mode == 6 && n.m > 0) n.d[0] = kNaN;
  for (int c = 0; c < ncov; ++c) n.vartype.push_back(kinds[c] == 5 ? kelvora::kNominal : 1);
  return n;
}

// Runs both scorers on every path and weight with and without screening and checks that they
// choose the same candidate to the bit; counts the comparisons and the candidates handed over.
struct Comparison {
  int compared[2] = {0, 0};
  std::int64_t fed[2] = {0, 0}, all[2] = {0, 0};
};

::testing::AssertionResult same_choices(const Node& n, int rep, Comparison* cmp,
                                        MaskBrackets masks = MaskBrackets::WhenCheaper) {
  const kelvora::NodeRows rows{n.d.data(), n.m, n.ncol};
  const kelvora::NodeValues v(rows, n.vartype.data());
  for (int sc = 0; sc < 2; ++sc) {
    const Scorer& s = kScorers[sc];
    if (!s.scorer->admits(rows, n.vartype.data(), v)) continue;
    for (const LanePath path : {LanePath::Portable, LanePath::Avx2}) {
      if (!kelvora::lane_path_runs(path)) continue;
      for (const double w : kWeights) {
        const int nw = w == -1.0 ? kWeightGrid : 1;
        FirstMax ref(nw, false), screened(nw, true);
        int dfref[5] = {}, df[5] = {};
        s.on(path, rows, n.vartype.data(), v, nw, w, ref, dfref, masks);
        s.on(path, rows, n.vartype.data(), v, nw, w, screened, df, masks);
        // A node whose covariates each hold one value has no candidate to choose from.
        if (ref.count == 0 && screened.count == 0) continue;
        if (ref.count == 0 || screened.count == 0 || std::memcmp(df, dfref, sizeof df) != 0) {
          return ::testing::AssertionFailure()
                 << s.name << " node " << rep << ": no candidate, or other degrees of freedom";
        }
        cmp->fed[sc] += screened.count;
        cmp->all[sc] += ref.count;
        for (int k = 0; k < nw; ++k) {
          const Candidate &a = screened.pick[k], &b = ref.pick[k];
          const bool same = a.covcol == b.covcol && a.splitno == b.splitno &&
                            same_value(a.fgroup, b.fgroup) && same_value(a.fint, b.fint) &&
                            same_bits(a.rightcount, b.rightcount) &&
                            same_value(screened.pickwf[k], ref.pickwf[k]);
          if (!same) {
            return ::testing::AssertionFailure()
                   << s.name << " node " << rep << " weight " << w << " column " << k << ": chose "
                   << a.covcol << "/" << a.splitno << " (" << a.fgroup << ", " << a.fint
                   << ") instead of " << b.covcol << "/" << b.splitno << " (" << b.fgroup << ", "
                   << b.fint << ")";
          }
        }
        ++cmp->compared[sc];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Screening, ChoosesWhatEveryCandidateComputedChoosesOnRandomAndAdversarialNodes) {
  std::mt19937 gen(1717);
  Comparison cmp;
  for (int rep = 0; rep < 2500; ++rep) {
    ASSERT_TRUE(same_choices(random_node(gen), rep, &cmp));
  }
  // Nearly every node reaches both scorers (the incremental one refuses a node that misses a
  // time index), each under 7 weights on every path.
  EXPECT_GT(cmp.compared[0], 25000);
  EXPECT_GT(cmp.compared[1], 25000);
  EXPECT_LT(cmp.fed[0], cmp.all[0]);
}

// A random node whose candidates are mostly masks of nominal covariates of 2 to 9 categories:
// per subject, per row (a subject's rows on both sides), a category held by one subject only, a
// duplicated column; the response driven by the first covariate's categories (masks near the
// maximum), with a 1e8 offset, constant, on a coarse grid or with near-ties; rows missing.
Node nominal_node(std::mt19937& gen) {
  // Small nodes, and nodes large enough that the scorers bracket their masks rather than
  // compute every one (more than 8 x categories x times rows).
  std::uniform_int_distribution<int> small_d(3, 24), large_d(50, 90), ntime_d(2, 4), mode_d(0, 4),
      kind_d(0, 4), ncat_d(2, 8), ncov_d(2, 4), pct(0, 99);
  std::normal_distribution<double> nd;
  const int nsubj = pct(gen) < 50 ? small_d(gen) : large_d(gen);
  const int ntime = ntime_d(gen), mode = mode_d(gen), ncov = ncov_d(gen);
  const int missing = pct(gen) < 30 ? pct(gen) % 20 : 0;
  std::vector<int> kinds(ncov), ncat(ncov);
  for (int c = 0; c < ncov; ++c) kinds[c] = kind_d(gen), ncat[c] = ncat_d(gen);
  std::vector<double> effect(10);
  for (double& e : effect) e = mode == 3 ? std::round(2.0 * nd(gen)) : nd(gen);
  Node n;
  std::vector<std::vector<double>> cols(static_cast<std::size_t>(ncov));
  std::vector<double> y, id, time;
  std::vector<std::vector<int>> subjcat(ncov, std::vector<int>(nsubj));
  for (int c = 0; c < ncov; ++c) {
    std::uniform_int_distribution<int> cat(1, ncat[c]);
    for (int s = 0; s < nsubj; ++s) subjcat[c][s] = cat(gen);
  }
  for (int s = 0; s < nsubj; ++s) {
    const double subj = nd(gen);
    for (int t = 0; t < ntime; ++t) {
      if (pct(gen) < missing) continue;
      std::vector<double> x(ncov);
      for (int c = 0; c < ncov; ++c) {
        std::uniform_int_distribution<int> cat(1, ncat[c]);
        switch (kinds[c]) {
          case 0:  // per subject
            x[c] = subjcat[c][s];
            break;
          case 1:  // per row
            x[c] = cat(gen);
            break;
          case 2:  // one subject holds the last category alone
            x[c] = s == 0 ? ncat[c] + 1 : subjcat[c][s];
            break;
          case 3:  // duplicate of the first, when that one is nominal
            x[c] = c > 0 && kinds[0] != 4 ? x[0] : subjcat[c][s];
            break;
          default:  // ordered, per row
            x[c] = nd(gen);
            break;
        }
      }
      const double e = kinds[0] == 4 ? x[0] : effect[static_cast<int>(x[0])];
      double v = e + 0.3 * t + 0.5 * subj + 0.7 * nd(gen);
      if (mode == 1) v = 1e8 + v;
      if (mode == 2) v = -2.5;
      if (mode == 3) v = std::round(e + t + subj);
      if (mode == 4) v = e + 1e-12 * nd(gen);
      y.push_back(v);
      id.push_back(10.0 + s);
      time.push_back(t + 1);
      for (int c = 0; c < ncov; ++c) cols[c].push_back(x[c]);
    }
  }
  // Rows shuffled: a subject's side is the side of its last row.
  std::vector<std::size_t> perm(y.size());
  for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), gen);
  n.m = static_cast<std::int64_t>(y.size());
  n.ncol = 3 + ncov;
  for (const auto* col : {&y, &id, &time}) {
    for (const std::size_t i : perm) n.d.push_back((*col)[i]);
  }
  for (int c = 0; c < ncov; ++c) {
    for (const std::size_t i : perm) n.d.push_back(cols[c][i]);
    n.vartype.push_back(kinds[c] == 4 ? 1 : kelvora::kNominal);
  }
  return n;
}

TEST(Screening, ChoosesWhatEveryCandidateComputedChoosesOnNominalNodes) {
  std::mt19937 gen(2017);
  Comparison cmp;
  for (int rep = 0; rep < 1500; ++rep) {
    // Every mask bracketed, on small nodes too, and as growth brackets them.
    const Node n = nominal_node(gen);
    ASSERT_TRUE(same_choices(n, rep, &cmp, MaskBrackets::Always));
    ASSERT_TRUE(same_choices(n, rep, &cmp, MaskBrackets::WhenCheaper));
  }
  EXPECT_GT(cmp.compared[0], 15000);
  EXPECT_GT(cmp.compared[1], 15000);
  EXPECT_LT(cmp.fed[0], cmp.all[0]);
  EXPECT_LT(cmp.fed[1], cmp.all[1]);
}

TEST(Screening, ChoosesAmongTheMasksOfEighteenCategories) {
  // 2^17 - 1 masks: more than the scorers keep between their passes, so the row-wise scorer
  // brackets them again in the second; a category per subject for the first 18 subjects, the
  // response driven by categories 1-6 and by time.
  std::mt19937 gen(18);
  std::normal_distribution<double> nd;
  Node n;
  n.ncol = 4;
  n.vartype = {kelvora::kNominal};
  std::vector<double> cols[4];
  for (int s = 0; s < 30; ++s) {
    const int cat = s < 18 ? s + 1 : 1 + static_cast<int>(gen() % 18);
    for (int t = 1; t <= 3; ++t) {
      cols[0].push_back((cat <= 6 ? 1.5 : 0.0) + 0.4 * t + nd(gen));
      cols[1].push_back(s + 1);
      cols[2].push_back(t);
      cols[3].push_back(cat);
    }
  }
  n.m = static_cast<std::int64_t>(cols[0].size());
  for (const auto& c : cols) n.d.insert(n.d.end(), c.begin(), c.end());
  Comparison cmp;
  ASSERT_TRUE(same_choices(n, 0, &cmp, MaskBrackets::Always));
  // A NaN weight screens nothing: its calls (one per instruction path) get every mask; every
  // other weight leaves out all but a handful.
  for (int sc = 0; sc < 2; ++sc) EXPECT_LT(cmp.fed[sc], 2 * 131071 + 200) << sc;
}

// A balanced data set of nsubj subjects x ntime times: an ordered covariate per subject, one per
// row, one with few values, a nominal one, and a response with effects of several.
struct Data {
  int n;
  std::vector<double> mat;
  std::vector<int> vartype{1, 1, 1, kelvora::kNominal};
  std::vector<double> b1, b2;
};

Data make_data(int nsubj, int ntime, unsigned seed, double offset) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd;
  Data d;
  d.n = nsubj * ntime;
  const int ncol = 7;
  d.mat.resize(static_cast<std::size_t>(d.n) * ncol);
  for (int s = 0; s < nsubj; ++s) {
    const double x1 = nd(gen), x3 = std::floor(4.0 * std::fabs(nd(gen))),
                 x4 = static_cast<double>(1 + s % 5), subj = nd(gen);
    for (int t = 1; t <= ntime; ++t) {
      const int i = s * ntime + t - 1;
      const double x2 = nd(gen);
      const double y = offset + t + (x1 > 0.3 ? 1.5 * t : 0.0) + (x4 == 2.0 ? 2.0 : 0.0) +
                       0.5 * x3 + subj + nd(gen);
      const double row[ncol] = {y, 3.0 * s + 1.0, static_cast<double>(t), x1, x2, x3, x4};
      for (int c = 0; c < ncol; ++c) d.mat[static_cast<std::size_t>(c) * d.n + i] = row[c];
    }
  }
  for (int k = 1; k <= nsubj - 2; ++k) d.b1.push_back(std::beta(0.5, k / 2.0));
  for (int k = 1; k <= (ntime - 1) * (nsubj - 2); ++k) {
    d.b2.push_back(std::beta((ntime - 1) / 2.0, k / 2.0));
  }
  return d;
}

TEST(Screening, GrowsTheSameTreesBitForBit) {
  constexpr int D = 5, nnodes = (1 << D) - 1;
  int splits = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const int nsubj = 40 + 23 * static_cast<int>(seed), ntime = 2 + static_cast<int>(seed) % 3;
    const Data d = make_data(nsubj, ntime, seed, seed % 3 == 0 ? 1e8 : 0.0);
    for (const Scorer& s : kScorers) {
      for (const double w : {0.5, -1.0, 1.7}) {
        std::vector<int> nodemat[2];
        std::vector<double> splitstat[2], treemat[2];
        int rootonly[2] = {-1, -1};
        for (int scr = 0; scr < 2; ++scr) {
          nodemat[scr].assign(static_cast<std::size_t>(d.n) * D, -1);
          splitstat[scr].assign(nnodes, -1.0);
          treemat[scr].assign(nnodes * 10, -1.0);
          kelvora::grow_tree({.weight = w,
                              .maxdepth = D,
                              .minchild = 1,
                              .minnode = 2,
                              .alpha = 0.5,
                              .n = d.n,
                              .ncol = 7,
                              .rowmult = ntime,
                              .datamat = d.mat.data(),
                              .vartype = d.vartype.data(),
                              .betatab1 = d.b1.data(),
                              .betatab2 = d.b2.data(),
                              .nodemat = nodemat[scr].data(),
                              .splitstat = splitstat[scr].data(),
                              .rootonly = &rootonly[scr],
                              .treemat = treemat[scr].data(),
                              .scorer = s.scorer,
                              .screen = scr == 1});
        }
        EXPECT_EQ(rootonly[0], rootonly[1]);
        EXPECT_EQ(nodemat[0], nodemat[1]) << s.name << " seed " << seed << " weight " << w;
        EXPECT_EQ(std::memcmp(splitstat[0].data(), splitstat[1].data(), nnodes * sizeof(double)),
                  0);
        EXPECT_EQ(std::memcmp(treemat[0].data(), treemat[1].data(), nnodes * 10 * sizeof(double)),
                  0)
            << s.name << " seed " << seed << " weight " << w;
        for (int k = 0; k < nnodes; ++k) splits += treemat[0][k] != 0.0;
      }
    }
  }
  EXPECT_GT(splits, 150);  // the trees are deep enough to compare
}

// Scores the whole data set as one node, every candidate computed (ref) and screened.
void score_both(const Data& d, const Scorer& s, double w, FirstMax* ref, FirstMax* screened) {
  const kelvora::NodeRows rows{d.mat.data(), d.n, 7};
  const kelvora::NodeValues v(rows, d.vartype.data());
  const int nw = w == -1.0 ? kWeightGrid : 1;
  int df[5];
  for (FirstMax* sink : {ref, screened}) {
    s.on(kelvora::widest_lane_path(), rows, d.vartype.data(), v, nw, w, *sink, df,
         MaskBrackets::WhenCheaper);
  }
}

TEST(Screening, LeavesOutMostCandidatesOfALargeNode) {
  // 400 subjects x 5 times: 399 cuts of the per-subject covariate, 1999 of the per-row one.
  const Data d = make_data(400, 5, 99, 0.0);
  for (const Scorer& s : kScorers) {
    for (const double w : {0.5, -1.0}) {
      const int nw = w == -1.0 ? kWeightGrid : 1;
      FirstMax ref(nw, false), screened(nw, true);
      score_both(d, s, w, &ref, &screened);
      EXPECT_GT(ref.count, 2400);
      // Left in: the nominal covariate's 15 candidates, the cuts of the per-row covariate that
      // leave a side-by-time cell empty (NaN), the node's first candidate and the maxima.
      EXPECT_LT(screened.count * 40, ref.count) << s.name << " weight " << w;
    }
  }
}

TEST(Screening, ALargeNodeWithAConstantResponseFallsBackToEveryCandidate) {
  // Every bracket is unknown (no within-subject variation): the incremental scorer stops keeping
  // candidates and computes them all; both scorers choose as without screening.
  Data d = make_data(1200, 5, 7, 0.0);
  for (int i = 0; i < d.n; ++i) d.mat[i] = 3.25;
  for (const Scorer& s : kScorers) {
    for (const double w : {0.5, -1.0}) {
      const int nw = w == -1.0 ? kWeightGrid : 1;
      FirstMax ref(nw, false), screened(nw, true);
      score_both(d, s, w, &ref, &screened);
      for (int k = 0; k < nw; ++k) {
        EXPECT_EQ(screened.pick[k].covcol, ref.pick[k].covcol) << s.name;
        EXPECT_EQ(screened.pick[k].splitno, ref.pick[k].splitno) << s.name;
      }
    }
  }
}

}  // namespace
