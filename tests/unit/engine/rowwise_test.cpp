// The row-wise scoring of the three-trees growth against the toolkit's analysis of each
// candidate's split data: the same F pair to the bit, candidate by candidate, on nodes where the
// incremental scoring could not go (covariates varying within subjects, missing time indices,
// unbalanced subjects, rows in any order), and the node admission that lets such nodes through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/growth.h"
#include "kelvora/anova.h"
#include "kelvora/candidates.h"

namespace {

struct Scored {
  kelvora::Candidate c;
  double wf[kelvora::kWeightGrid];
};

class Collect final : public kelvora::CandidateSink {
 public:
  explicit Collect(int nw) : nw_(nw) {}
  void add(const kelvora::Candidate& c, const double* wf) override {
    Scored s{c, {}};
    for (int k = 0; k < nw_; ++k) s.wf[k] = wf[k];
    all.push_back(s);
  }
  std::vector<Scored> all;

 private:
  int nw_;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A node of `m` rows: unbalanced subjects with ids far apart, time indices with gaps, covariate
// 4 ordered and varying within subjects, 5 nominal (4 categories) per row, 6 ordered per subject.
std::vector<double> random_node(std::mt19937& gen, std::int64_t* m) {
  std::uniform_int_distribution<int> nsubj_d(3, 12), ntime_d(2, 6), coin(0, 3);
  std::normal_distribution<double> nd;
  const int nsubj = nsubj_d(gen), ntime = ntime_d(gen);
  std::vector<double> y, id, t, x4, x5, x6;
  for (int s = 0; s < nsubj; ++s) {
    const double x6s = coin(gen) * 1.5;
    for (int k = 1; k <= ntime; ++k) {
      if (coin(gen) == 0 && k != 1) continue;  // missing measurements
      y.push_back(nd(gen) + 0.3 * k);
      id.push_back(1000.0 * (s + 1) + 7);
      t.push_back(k == ntime ? ntime + 2 : k);  // the last index jumps: index ntime+1 never occurs
      x4.push_back(static_cast<double>(coin(gen) + coin(gen)));
      x5.push_back(static_cast<double>(coin(gen)));
      x6.push_back(x6s);
    }
  }
  *m = static_cast<std::int64_t>(y.size());
  std::vector<double> d;
  for (const auto* col : {&y, &id, &t, &x4, &x5, &x6}) d.insert(d.end(), col->begin(), col->end());
  return d;
}

TEST(RowWiseScoring, EveryCandidateEqualsTheAnalysisOfItsSplitDataBitForBit) {
  std::mt19937 gen(20261216);
  const int vartype[3] = {1, 2, 1};
  int checked = 0;
  for (int rep = 0; rep < 300; ++rep) {
    std::int64_t m = 0;
    const std::vector<double> d = random_node(gen, &m);
    const kelvora::NodeRows rows{d.data(), m, 6};
    const kelvora::NodeValues v(rows, vartype);
    if (!kelvora::kRowWiseScorer.admits(rows, vartype, v)) continue;
    // Every instruction path, where the processor runs it.
    for (const auto path : {kelvora::LanePath::Portable, kelvora::LanePath::Avx2})
    for (int nw : {1, kelvora::kWeightGrid}) {
      if (!kelvora::lane_path_runs(path)) continue;
      Collect sink(nw);
      int dfvec[5] = {};
      kelvora::score_rowwise_on(path, rows, vartype, v, nw, 0.3, sink, dfvec);
      std::size_t j = 0;
      std::vector<double> sdm(static_cast<std::size_t>(m) * 4), vals(static_cast<std::size_t>(m));
      for (int c = 4; c <= 6; ++c) {
        const int kind = vartype[c - 4], nval = v.nval()[c - 4], nsplit = v.nsplit()[c - 4];
        std::vector<int> side(static_cast<std::size_t>(nsplit) * nval);
        kelvora::splitmat(kind, nsplit, nval, side.data());
        for (int k = 1; k <= nsplit; ++k, ++j) {
          ASSERT_LT(j, sink.all.size());
          std::vector<int> row(static_cast<std::size_t>(nval));
          for (int q = 0; q < nval; ++q) row[q] = side[static_cast<std::size_t>(q) * nsplit + k - 1];
          kelvora::splitdata(row.data(), nval, d.data(), static_cast<int>(m), c, sdm.data(),
                             vals.data(), true);
          double f[2];
          int df[5];
          kelvora::repanova(static_cast<int>(m), sdm.data(), f, df);
          const Scored& s = sink.all[j];
          EXPECT_EQ(s.c.covcol, c);
          EXPECT_EQ(s.c.splitno, k);
          EXPECT_TRUE(same_bits(s.c.fgroup, f[0])) << s.c.fgroup << " vs " << f[0];
          EXPECT_TRUE(same_bits(s.c.fint, f[1])) << s.c.fint << " vs " << f[1];
          double right = 0.0;
          for (std::int64_t i = 0; i < m; ++i) right += sdm[static_cast<std::size_t>(3 * m + i)];
          EXPECT_TRUE(same_bits(s.c.rightcount, right));
          for (int q = 0; q < 5; ++q) EXPECT_EQ(dfvec[q], df[q]);
          for (int w = 0; w < nw; ++w) {
            const double wt = nw == 1 ? 0.3 : w * 0.1;
            EXPECT_TRUE(same_bits(s.wf[w], (1.0 - wt) * f[1] + wt * f[0]));
          }
          ++checked;
        }
      }
      EXPECT_EQ(j, sink.all.size());
    }
  }
  EXPECT_GT(checked, 6000);
}

TEST(RowWiseScoring, AdmitsMissingTimeIndicesThatTheIncrementalScoringRefuses) {
  // Three subjects at times 1 and 3 only: no row at time 2.
  std::vector<double> d = {1, 2, 3, 4, 5, 7,  1, 1, 2, 2, 3, 3,  1, 3, 1, 3, 1, 3,
                           0, 1, 0, 1, 2, 2};
  const int vartype[1] = {1};
  const kelvora::NodeRows rows{d.data(), 6, 4};
  const kelvora::NodeValues v(rows, vartype);
  EXPECT_TRUE(kelvora::kRowWiseScorer.admits(rows, vartype, v));
  EXPECT_FALSE(kelvora::kIncrementalScorer.admits(rows, vartype, v));
  // Both refuse what the analysis cannot take: two subjects, a single time index, a NaN.
  // Each case sets entries (0-based, column-major) of a copy of the node.
  struct Case {
    std::vector<std::pair<int, double>> set;
  } const refused[] = {
      {{{10, 2.0}, {11, 2.0}}},                                          // two subjects
      {{{13, 1.0}, {15, 1.0}, {17, 1.0}}},                               // one time index
      {{{20, std::nan("")}}},                                            // NaN covariate
      {{{7, 0.4}}},                                                      // id rounding to 0
  };
  for (const Case& c : refused) {
    std::vector<double> e = d;
    for (const auto& [at, value] : c.set) e[static_cast<std::size_t>(at)] = value;
    const kelvora::NodeRows r{e.data(), 6, 4};
    const kelvora::NodeValues w(r, vartype);
    EXPECT_FALSE(kelvora::kRowWiseScorer.admits(r, vartype, w)) << c.set[0].first;
  }
}

}  // namespace
