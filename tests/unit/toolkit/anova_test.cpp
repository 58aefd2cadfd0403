// The split-plot analysis of variance: F statistics against R's aov() on balanced data, hand
// values for a subject on both sides, absent time indices, the caller-supplied variant, refused
// rows, large ids, and `splitdata` under both stop rules.
#include "kelvora/anova.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kelvora/sorting.h"

namespace {

#define PTR(name) &name,
#define PTR2(name, scan_all) &name,
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Row {
  double y, id, time, side;
};

// The nrow x 4 `splitdatamat` of a list of rows.
std::vector<double> layout(const std::vector<Row>& rows) {
  const std::size_t n = rows.size();
  std::vector<double> m(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    m[i] = rows[i].y;
    m[n + i] = rows[i].id;
    m[2 * n + i] = rows[i].time;
    m[3 * n + i] = rows[i].side;
  }
  return m;
}

struct Result {
  std::array<double, 2> fstat{kNaN, kNaN};
  std::array<int, 5> dfvec{-9, -9, -9, -9, -9};
};

Result run_repanova(const std::vector<Row>& rows) {
  const auto m = layout(rows);
  Result r;
  kelvora::repanova(static_cast<int>(rows.size()), m.data(), r.fstat.data(), r.dfvec.data());
  return r;
}

std::array<int, 5> dfvec_of(int t, int n) { return {1, t - 1, t - 1, n - 2, (t - 1) * (n - 2)}; }

struct Reference {
  std::vector<Row> rows;
  double fgroup, fint;
  int t, n;
};

std::vector<std::string> csv_lines(const std::string& file) {
  std::ifstream in(std::string(KELVORA_TEST_DATA) + "/" + file);
  std::vector<std::string> lines;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<double> fields(const std::string& line) {
  std::vector<double> v;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, ',')) v.push_back(std::stod(f));
  return v;
}

// Cases written by anova_reference.R: rows and the F values of R's aov().
std::map<int, Reference> references() {
  std::map<int, Reference> cases;
  for (const auto& line : csv_lines("anova_reference.csv")) {
    const auto v = fields(line);
    cases[static_cast<int>(v[0])].rows.push_back({v[1], v[2], v[3], v[4]});
  }
  for (const auto& line : csv_lines("anova_reference_f.csv")) {
    const auto v = fields(line);
    auto& c = cases[static_cast<int>(v[0])];
    c.fgroup = v[1];
    c.fint = v[2];
    c.t = static_cast<int>(v[3]);
    c.n = static_cast<int>(v[4]);
  }
  return cases;
}

void expect_rel(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-10 * std::fabs(expected)) << what;
}

TEST(Repanova, MatchesAovOnBalancedData) {
  const auto cases = references();
  ASSERT_EQ(cases.size(), 4u);
  for (const auto& [id, c] : cases) {
    // Row order does not matter beyond rounding, and unsorted ids take the sorting path.
    auto reversed = c.rows;
    std::reverse(reversed.begin(), reversed.end());
    for (const auto& rows : {c.rows, reversed}) {
      const auto r = run_repanova(rows);
      const std::string what = "case " + std::to_string(id);
      expect_rel(r.fstat[0], c.fgroup, what + " fgroup");
      expect_rel(r.fstat[1], c.fint, what + " fint");
      EXPECT_EQ(r.dfvec, dfvec_of(c.t, c.n)) << what;
    }
  }
}

// Subject 1 has its first row on side 0 and its second on side 1.
const std::vector<Row> kBothSides = {{1, 1, 1, 0}, {3, 1, 2, 1}, {2, 2, 1, 0},
                                     {4, 2, 2, 0}, {5, 3, 1, 1}, {7, 3, 2, 1}};

TEST(Repanova, SubjectOnBothSidesCountsEachRowWithItsSide) {
  // By hand: SS_group = 32/3; SS_subj = 1/9 + 9 + 8/9 + 2 = 12 (subject 1 against the mean of
  // side 0 for one row and of side 1 for the other); SS_int = 7/2; SS_err = -53/6.
  const auto r = run_repanova(kBothSides);
  EXPECT_NEAR(r.fstat[0], 8.0 / 9.0, 1e-14);
  EXPECT_NEAR(r.fstat[1], -21.0 / 53.0, 1e-14);
  EXPECT_EQ(r.dfvec, dfvec_of(2, 3));
}

TEST(Repanova, AbsentTimeIndexAndEmptyCellsStayFinite) {
  std::vector<Row> rows;
  std::mt19937_64 gen(3);
  std::normal_distribution<double> noise;
  for (int s = 1; s <= 5; ++s)
    for (int t : {1, 3}) rows.push_back({noise(gen) + t, 10.0 * s, double(t), s <= 2 ? 0.0 : 1.0});
  const auto r = run_repanova(rows);
  EXPECT_TRUE(std::isfinite(r.fstat[0]));
  EXPECT_TRUE(std::isfinite(r.fstat[1]));
  EXPECT_EQ(r.dfvec, dfvec_of(3, 5));

  // Side 1 without time 3: its cell is empty, nothing becomes NaN.
  std::erase_if(rows, [](const Row& row) { return row.side == 1.0 && row.time == 3.0; });
  const auto r2 = run_repanova(rows);
  EXPECT_TRUE(std::isfinite(r2.fstat[0]));
  EXPECT_TRUE(std::isfinite(r2.fstat[1]));
}

TEST(Repanova, IdsNearTheLargestIntegerNeedNoTable) {
  // A table indexed by id would need 8 GB here.
  auto rows = references().at(1).rows;
  auto shifted = rows;
  for (auto& row : shifted) row.id += 2147483000.0;
  const auto a = run_repanova(rows);
  const auto b = run_repanova(shifted);
  EXPECT_EQ(a.fstat, b.fstat);
  EXPECT_EQ(a.dfvec, b.dfvec);
}

TEST(Repanova, DegenerateDesignsFollowFloatingPoint) {
  // T = 1: fint is NaN; N = 2: N - 2 is zero.
  const auto one_time = run_repanova({{1, 1, 1, 0}, {2, 2, 1, 0}, {4, 3, 1, 1}});
  EXPECT_TRUE(std::isnan(one_time.fstat[1]));
  EXPECT_EQ(one_time.dfvec, dfvec_of(1, 3));
  const auto two_subjects = run_repanova({{1, 1, 1, 0}, {2, 1, 2, 0}, {4, 2, 1, 1}, {3, 2, 2, 1}});
  EXPECT_EQ(two_subjects.dfvec, dfvec_of(2, 2));
}

TEST(Repanova, RowsOutsideTheContractRefuseTheCandidate) {
  struct Case {
    const char* what;
    Row bad;
    int t, n;  // T and N from the usable values
  };
  const std::vector<Case> cases = {
      {"NaN id", {1, kNaN, 2, 0}, 2, 3},
      {"id rounding to 0", {1, 0.49, 2, 0}, 2, 3},
      {"negative id", {1, -4, 2, 0}, 2, 3},
      {"NaN time", {1, 9, kNaN, 0}, 2, 4},
      {"time rounding to 0", {1, 9, 0.4, 0}, 2, 4},
      {"huge time", {1, 9, 1e300, 0}, 2, 4},
      {"side 2", {1, 9, 2, 2}, 2, 4},
      {"side -1", {1, 9, 2, -1}, 2, 4},
      {"NaN side", {1, 9, 2, kNaN}, 2, 4},
  };
  for (const auto& c : cases) {
    auto rows = kBothSides;
    rows.push_back(c.bad);
    const auto r = run_repanova(rows);
    EXPECT_TRUE(std::isnan(r.fstat[0]) && std::isnan(r.fstat[1])) << c.what;
    EXPECT_EQ(r.dfvec, dfvec_of(c.t, c.n)) << c.what;
  }
  Result empty;
  kelvora::repanova(0, nullptr, empty.fstat.data(), empty.dfvec.data());
  EXPECT_TRUE(std::isnan(empty.fstat[0]) && std::isnan(empty.fstat[1]));
  EXPECT_EQ(empty.dfvec, dfvec_of(0, 0));
}

// Runs cvrepanova_fast with the numbering repanova forms, on work arrays full of `fill`.
struct Fast {
  Result r;
  std::vector<int> rowsubject;
  std::vector<double> sidemeans, timemeans, subjmeans, cellmeans;
  std::vector<double> sidecounts, timecounts, subjcounts, cellcounts;
};

Fast run_fast(const std::vector<Row>& rows, double fill, int extra_time = 0) {
  std::vector<int> ids;
  int t = 0;
  for (const auto& row : rows) {
    ids.push_back(static_cast<int>(std::lround(row.id)));
    t = std::max(t, static_cast<int>(std::lround(row.time)));
  }
  t += extra_time;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<int> subjnumber(static_cast<std::size_t>(ids.back()), 0);
  for (std::size_t k = 0; k < ids.size(); ++k) subjnumber[ids[k] - 1] = static_cast<int>(k + 1);
  const int n = static_cast<int>(ids.size());
  const auto nt = static_cast<std::size_t>(t), nn = static_cast<std::size_t>(n);

  Fast f;
  f.rowsubject.assign(rows.size(), -77);
  f.sidemeans.assign(2, fill);
  f.timemeans.assign(nt, fill);
  f.subjmeans.assign(nn, fill);
  f.cellmeans.assign(2 * nt, fill);
  f.sidecounts.assign(2, fill);
  f.timecounts.assign(nt, fill);
  f.subjcounts.assign(nn, fill);
  f.cellcounts.assign(2 * nt, fill);
  const auto m = layout(rows);
  kelvora::cvrepanova_fast(static_cast<int>(rows.size()), m.data(), f.r.fstat.data(),
                           f.r.dfvec.data(), subjnumber.data(), n, t, f.rowsubject.data(),
                           f.sidemeans.data(), f.timemeans.data(), f.subjmeans.data(),
                           f.cellmeans.data(), f.sidecounts.data(), f.timecounts.data(),
                           f.subjcounts.data(), f.cellcounts.data());
  return f;
}

TEST(CvRepanovaFast, EqualsRepanovaWhateverItsWorkArraysHeld) {
  auto cases = references();
  std::vector<std::vector<Row>> inputs = {kBothSides, cases.at(1).rows, cases.at(2).rows,
                                          cases.at(4).rows};
  for (const auto& rows : inputs) {
    const auto expected = run_repanova(rows);
    for (double fill : {kNaN, 1e300, -3.0}) {
      const auto f = run_fast(rows, fill);
      EXPECT_EQ(std::memcmp(f.r.fstat.data(), expected.fstat.data(), sizeof(double) * 2), 0);
      EXPECT_EQ(f.r.dfvec, expected.dfvec);
    }
  }
  // The outputs left behind: numbering in id order, means and counts of the rows.
  const auto f = run_fast(kBothSides, kNaN);
  EXPECT_EQ(f.rowsubject, (std::vector<int>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(f.sidecounts, (std::vector<double>{3, 3}));
  EXPECT_EQ(f.sidemeans, (std::vector<double>{7.0 / 3.0, 5.0}));
  EXPECT_EQ(f.subjmeans, (std::vector<double>{2, 3, 6}));
  EXPECT_EQ(f.cellcounts, (std::vector<double>{2, 1, 1, 2}));
}

TEST(CvRepanovaFast, RowsOutsideTheCallersNumberingRefuseTheCandidate) {
  // T = 3 given while no row has time 3: the time has mean 0/0 and no influence.
  const auto wide = run_fast(kBothSides, 5.0, 1);
  EXPECT_TRUE(std::isnan(wide.timemeans[2]));
  EXPECT_TRUE(std::isfinite(wide.r.fstat[0]) && std::isfinite(wide.r.fstat[1]));

  // A time beyond maxtime, an id whose table entry is 0, and a side code of 2.
  for (const Row& bad : {Row{1, 2, 3, 0}, Row{1, 4, 1, 0}, Row{1, 2, 1, 2}}) {
    auto rows = kBothSides;
    rows.push_back({1, 5, 1, 0});  // id 5 gets subject 4; id 4 stays without a number
    rows.push_back(bad);
    std::vector<int> subjnumber = {1, 2, 3, 0, 4};
    const int n = 4, t = 2, nrow = static_cast<int>(rows.size());
    std::vector<int> rowsubject(rows.size(), -1);
    std::vector<double> means(2 + t + n + 2 * t, kNaN), counts(means.size(), kNaN);
    Result r;
    const auto m = layout(rows);
    kelvora::cvrepanova_fast(nrow, m.data(), r.fstat.data(), r.dfvec.data(), subjnumber.data(), n,
                             t, rowsubject.data(), means.data(), means.data() + 2,
                             means.data() + 2 + t, means.data() + 2 + t + n, counts.data(),
                             counts.data() + 2, counts.data() + 2 + t, counts.data() + 2 + t + n);
    EXPECT_TRUE(std::isnan(r.fstat[0]) && std::isnan(r.fstat[1]));
    EXPECT_EQ(r.dfvec, dfvec_of(t, n));
  }
}

TEST(Repanova, EveryExportedCopyAgrees) {
  const auto m = layout(kBothSides);
  const int nrow = static_cast<int>(kBothSides.size()), ncol = 4;
  const auto expected = run_repanova(kBothSides);
  for (auto* anova : {KELVORA_REPANOVA_NAMES(PTR)}) {
    Result r;
    anova(&nrow, &ncol, m.data(), r.fstat.data(), r.dfvec.data());
    EXPECT_EQ(r.fstat, expected.fstat);
    EXPECT_EQ(r.dfvec, expected.dfvec);
  }
}

// A node's rows in `datamat` layout (y, id, time, one covariate).
std::vector<double> node_data(const std::vector<double>& cov) {
  const std::size_t n = cov.size();
  std::vector<double> d(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = 0.5 * static_cast<double>(i);
    d[n + i] = static_cast<double>(1 + i / 2);
    d[2 * n + i] = static_cast<double>(1 + i % 2);
    d[3 * n + i] = cov[i];
  }
  return d;
}

TEST(Splitdata, SidesFollowTheSortedDistinctValues) {
  // splitrow (0, 0, 1) sends only the largest value to side 1; -0.0 and +0.0 are one value.
  const std::vector<double> cov = {2.0, -0.0, 7.5, 0.0, 7.5, 2.0};
  const auto data = node_data(cov);
  const int splitrow[3] = {0, 0, 1};
  for (bool scan_all : {false, true}) {
    std::vector<double> sdm(4 * cov.size(), -1.0), vals(3, -1.0);
    kelvora::splitdata(splitrow, 3, data.data(), 6, 4, sdm.data(), vals.data(), scan_all);
    EXPECT_EQ(vals, (std::vector<double>{0.0, 2.0, 7.5}));
    EXPECT_EQ(std::vector<double>(sdm.begin() + 18, sdm.end()),
              (std::vector<double>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(std::vector<double>(sdm.begin(), sdm.begin() + 18),
              std::vector<double>(data.begin(), data.begin() + 18));
  }
}

TEST(Splitdata, FirstMatchAndScanAllCopiesAgree) {
  std::mt19937_64 gen(11);
  for (int rep = 0; rep < 30; ++rep) {
    const int n = 2 + static_cast<int>(gen() % 60);
    std::vector<double> cov(static_cast<std::size_t>(n));
    for (auto& v : cov) v = static_cast<double>(static_cast<int>(gen() % 9) - 4) * 0.25;
    for (auto& v : cov)
      if (v == 0.0 && gen() % 2) v = -0.0;
    const auto data = node_data(cov);
    const int nrow = n, col = 4, ncol = 4;
    int nval = 0;
    {
      std::vector<double> tmp(cov);
      std::sort(tmp.begin(), tmp.end());
      nval = static_cast<int>(std::unique(tmp.begin(), tmp.end()) - tmp.begin());
    }
    std::vector<int> splitrow(static_cast<std::size_t>(nval));
    for (auto& s : splitrow) s = static_cast<int>(gen() % 2);
    std::vector<std::vector<double>> outputs;
    for (auto* split : {KELVORA_SPLITDATA_NAMES(PTR2)}) {
      std::vector<double> sdm(4 * cov.size(), -1.0), vals(cov.size(), -1.0);
      split(splitrow.data(), &nval, data.data(), &nrow, &ncol, &col, sdm.data(), vals.data());
      sdm.insert(sdm.end(), vals.begin(), vals.end());
      outputs.push_back(sdm);
    }
    for (const auto& out : outputs) EXPECT_EQ(out, outputs.front());
  }
}

TEST(Splitdata, MismatchedCountsAndNaNStayInBounds) {
  const int splitrow[2] = {1, 0};
  for (bool scan_all : {false, true}) {
    // nval 2 for three distinct values: only two are listed and matched.
    const auto data = node_data({1.0, 2.0, 3.0, 3.0});
    std::vector<double> sdm(16, -1.0), vals(2, -1.0);
    kelvora::splitdata(splitrow, 2, data.data(), 4, 4, sdm.data(), vals.data(), scan_all);
    EXPECT_EQ(vals, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(std::vector<double>(sdm.begin() + 12, sdm.end()),
              (std::vector<double>{1.0, 0.0, -1.0, -1.0}));

    // A NaN row matches nothing and keeps what it held.
    const auto with_nan = node_data({1.0, kNaN, 2.0});
    std::vector<double> sdm2(12, -1.0), vals2(3, -1.0);
    kelvora::splitdata(splitrow, 2, with_nan.data(), 3, 4, sdm2.data(), vals2.data(), scan_all);
    EXPECT_EQ(sdm2[10], -1.0);

    // Nothing is read or written without values, rows or a column.
    std::vector<double> untouched(16, -1.0), v1(1, -1.0);
    kelvora::splitdata(splitrow, 0, data.data(), 4, 4, untouched.data(), v1.data(), scan_all);
    kelvora::splitdata(splitrow, 2, data.data(), 0, 4, untouched.data(), v1.data(), scan_all);
    kelvora::splitdata(splitrow, 2, data.data(), 4, 0, untouched.data(), v1.data(), scan_all);
    EXPECT_EQ(untouched, std::vector<double>(16, -1.0));
    EXPECT_EQ(v1[0], -1.0);
  }

  // NaN can leave the listed values out of order (even repeated): every row still matches
  // within the listed values only, and NaN rows stay as they were.
  std::mt19937_64 gen(5);
  for (int rep = 0; rep < 200; ++rep) {
    const std::size_t n = 2 + gen() % 12;
    std::vector<double> cov(n);
    for (auto& v : cov) v = gen() % 4 == 0 ? kNaN : static_cast<double>(gen() % 5);
    const auto data = node_data(cov);
    const int nval = static_cast<int>(kelvora::distinct_values(cov.data(), int(n), nullptr));
    std::vector<int> sides(static_cast<std::size_t>(nval), 1);
    for (bool scan_all : {false, true}) {
      std::vector<double> sdm(4 * n, -1.0), vals(static_cast<std::size_t>(nval));
      kelvora::splitdata(sides.data(), nval, data.data(), int(n), 4, sdm.data(), vals.data(),
                         scan_all);
      for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(cov[i])) {
          EXPECT_EQ(sdm[3 * n + i], -1.0);
        }
      }
    }
  }
}

}  // namespace
