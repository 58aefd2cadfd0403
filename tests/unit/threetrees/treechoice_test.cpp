// The adjusted Rand index against a literal table over all labels, its degenerate cases and the
// arguments outside the subject blocks; and the tree triple lists, which must not depend on
// whether errors are first bounded from the residuals' Gram matrix.
#include "kelvora/treechoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Ints = std::vector<int>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double rand_index(int nsubj, int ntime, const Ints& a, const Ints& b, double fill = -9.0) {
  double ari = fill;
  const int n = static_cast<int>(a.size());
  threetreesrandindex_(&nsubj, &ntime, a.data(), b.data(), &n, &ari);
  return ari;
}

double c2(double x) { return x > 1 ? (x - 1.0) * x * 0.5 : 0.0; }

// The index from an LA x LB table over the distinct labels of all rows, every sum in table
// order (rows outer, columns inner).
double table_index(int nsubj, int ntime, const Ints& a, const Ints& b) {
  auto ranks = [](const Ints& x, Ints& rank) {
    Ints d = x;
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    rank.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      rank[i] = static_cast<int>(std::lower_bound(d.begin(), d.end(), x[i]) - d.begin());
    }
    return static_cast<int>(d.size());
  };
  Ints ra, rb;
  const int la = ranks(a, ra), lb = ranks(b, rb);
  std::vector<double> tab(static_cast<std::size_t>(la) * lb, 0.0);
  for (int s = 0; s < nsubj; ++s) tab[ra[s * ntime] + la * rb[s * ntime]] += 1.0;
  double index = 0.0, A = 0.0, B = 0.0;
  for (int i = 0; i < la; ++i) {
    for (int j = 0; j < lb; ++j) index += c2(tab[i + la * j]);
  }
  for (int i = 0; i < la; ++i) {
    double t = 0.0;
    for (int j = 0; j < lb; ++j) t += tab[i + la * j];
    A += c2(t);
  }
  for (int j = 0; j < lb; ++j) {
    double t = 0.0;
    for (int i = 0; i < la; ++i) t += tab[i + la * j];
    B += c2(t);
  }
  const double expected =
      A * B / (static_cast<double>(nsubj - 1) * static_cast<double>(nsubj) * 0.5);
  const double maximum = (B + A) * 0.5;
  if (std::fabs(maximum - expected) < 1e-15) {
    if (std::fabs(index - expected) > 1e-15) return 0.0;
    for (int i = 0; i < la; ++i) {
      int nz = 0;
      for (int j = 0; j < lb; ++j) nz += tab[i + la * j] > 0;
      if (nz > 1) return 0.0;
    }
    for (int j = 0; j < lb; ++j) {
      int nz = 0;
      for (int i = 0; i < la; ++i) nz += tab[i + la * j] > 0;
      if (nz > 1) return 0.0;
    }
    return 1.0;
  }
  return (index - expected) / (maximum - expected);
}

TEST(RandIndex, EqualsTheTableOverAllLabels) {
  std::mt19937 gen(5);
  const Ints pool = {INT_MIN, INT_MAX, -1, 0, 1, 2, 3, 17, 65536, -65536, 1 << 30};
  for (int rep = 0; rep < 300; ++rep) {
    const int nsubj = 2 + static_cast<int>(gen() % 400);
    const int ntime = 1 + static_cast<int>(gen() % 3);
    const int n = nsubj * ntime + static_cast<int>(gen() % 2);
    Ints a(n), b(n);
    // Few labels give runs of equal cells that cross from one row of the table to the next.
    const int la = 1 + static_cast<int>(gen() % (rep % 3 == 0 ? 4 : 60));
    const int lb = 1 + static_cast<int>(gen() % (rep % 2 == 0 ? 5 : 80));
    for (int r = 0; r < n; ++r) {
      a[r] = gen() % 4 == 0 ? pool[gen() % pool.size()] : static_cast<int>(gen() % la);
      b[r] = gen() % 4 == 0 ? pool[gen() % pool.size()] : static_cast<int>(gen() % lb) * 7 - 20;
    }
    EXPECT_EQ(rand_index(nsubj, ntime, a, b), table_index(nsubj, ntime, a, b)) << "rep " << rep;
  }
}

struct IndexCase {
  const char* what;
  int nsubj, ntime;
  Ints a, b;
  double expected;
};

TEST(RandIndex, SmallCasesAndIdenticalPartitions) {
  const double partial = (2.0 - 18.0 / 15.0) / (4.5 - 18.0 / 15.0);
  const std::vector<IndexCase> cases = {
      {"hand-made table", 6, 1, {1, 1, 1, 2, 2, 2}, {1, 1, 2, 2, 3, 3}, partial},
      {"relabelled", 5, 1, {3, 3, 1, 2, 1}, {INT_MAX, INT_MAX, INT_MIN, 0, INT_MIN}, 1.0},
      // first rows all in one node; the other rows make the columns non-constant
      {"one node", 4, 2, {5, 1, 5, 2, 5, 3, 5, 4}, {-2, 8, -2, 8, -2, 8, -2, 9}, 1.0},
      {"a node per subject", 4, 2, {1, 0, 2, 0, 3, 0, 4, 0}, {-1, 7, -2, 7, -3, 7, -4, 7}, 1.0},
      {"one node against a node each", 4, 1, {1, 1, 1, 1}, {1, 2, 3, 4}, 0.0},
      {"one subject", 1, 2, {1, 2}, {3, 4}, kNaN},
      {"no subject", 0, 2, {1, 2}, {3, 4}, kNaN},
      {"negative count", -3, 2, {1, 2, 2, 1}, {3, 4, 4, 3}, kNaN},
  };
  for (const auto& c : cases) {
    const double got = rand_index(c.nsubj, c.ntime, c.a, c.b);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.what;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST(RandIndex, ReadsOnlyFirstRowsWithinTheRows) {
  // Seven rows in blocks of two: subject 4 has its first row, 7, and nothing after it.
  const Ints a = {1, 9, 1, 9, 2, 9, 2}, b = {4, 0, 5, 0, 5, 0, 5};
  const double four = rand_index(4, 2, a, b);
  EXPECT_EQ(four, table_index(4, 2, a, b));
  for (int nsubj : {5, 50, INT_MAX}) EXPECT_EQ(rand_index(nsubj, 2, a, b), four) << nsubj;
  Ints a2 = a, b2 = b;
  for (int r : {1, 3, 5}) a2[r] = b2[r] = -r;  // no subject's first row
  EXPECT_EQ(rand_index(4, 2, a2, b2), four);
  for (int ntime : {0, -1, INT_MIN}) EXPECT_EQ(rand_index(4, ntime, a, b, -9.0), -9.0);
}

// ---------------------------------------------------------------------------------------------

struct Candidates {
  int n, E, ntime;
  std::vector<double> fit, y;
  Ints term;
};

struct Lists {
  Ints idx;
  std::vector<double> err, div;
};

Lists choose(const Candidates& c, int F, kelvora::ErrorScreening screening) {
  Lists out{Ints(6 * F, -5), std::vector<double>(5 * F, -5.0), std::vector<double>(5 * F, -5.0)};
  kelvora::choose_tree_triples(c.fit.data(), c.term.data(), c.n, c.E, c.ntime, c.y.data(), F,
                               out.idx.data(), out.err.data(), out.div.data(), screening);
  return out;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// Candidate trees around one fit: perturbations from far below to far above the rounding of
// the errors, so that errors tie, nearly tie and differ, on data of very different scales.
Candidates candidates(std::mt19937_64& gen, int E, double scale, double offset) {
  std::normal_distribution<double> z;
  Candidates c;
  const int nsubj = 6 + static_cast<int>(gen() % 20);
  c.ntime = 1 + static_cast<int>(gen() % 3);
  c.n = nsubj * c.ntime + static_cast<int>(gen() % 2);
  c.E = E;
  c.y.resize(c.n);
  std::vector<double> base(c.n);
  for (int r = 0; r < c.n; ++r) {
    c.y[r] = offset + scale * z(gen);
    base[r] = offset + scale * z(gen);
  }
  c.fit.resize(static_cast<std::size_t>(c.n) * E);
  c.term.resize(static_cast<std::size_t>(c.n) * E);
  const double steps[] = {0.0, 0x1p-52, 1e-15, 1e-13, 1e-11, 1e-8, 1e-3, 1.0};
  for (int e = 0; e < E; ++e) {
    const double step = steps[gen() % 8];
    const int labels = 1 + static_cast<int>(gen() % 5);  // one label: a constant tree
    for (int r = 0; r < c.n; ++r) {
      c.fit[e * c.n + r] = base[r] * (1.0 + step * z(gen));
      c.term[e * c.n + r] = static_cast<int>(gen() % labels) * 1000003;
    }
  }
  return c;
}

TEST(TreeChoice, ErrorBoundsNeverChangeTheLists) {
  std::mt19937_64 gen(11);
  struct Scale {
    double scale, offset;
  };
  const Scale scales[] = {{1.0, 0.0},    {1.0, 1e8},   {1e-160, 0.0},
                          {1e-300, 0.0}, {1e150, 0.0}, {1e200, 1e200}};
  int rep = 0;
  for (const Scale& s : scales) {
    for (int k = 0; k < 12; ++k, ++rep) {
      Candidates c = candidates(gen, 5 + static_cast<int>(gen() % 10), s.scale, s.offset);
      if (k == 3) c.fit[c.n + 1] = kNaN;  // a row of tree 2 without a terminal node
      if (k == 4) c.fit[2 * c.n] = INFINITY;
      if (k == 5) c.y[c.n - 1] = kNaN;
      if (k == 6) c.ntime = c.n + 1;  // no complete subject block: every error is sse / 0
      for (int F : {1, 3, 40}) {
        const Lists plain = choose(c, F, kelvora::ErrorScreening::never);
        const Lists bounded = choose(c, F, kelvora::ErrorScreening::always);
        const Lists automatic = choose(c, F, kelvora::ErrorScreening::automatic);
        const std::string what = "rep " + std::to_string(rep) + " F " + std::to_string(F);
        EXPECT_EQ(plain.idx, bounded.idx) << what;
        EXPECT_TRUE(same_bits(plain.err, bounded.err)) << what;
        EXPECT_TRUE(same_bits(plain.div, bounded.div)) << what;
        EXPECT_EQ(plain.idx, automatic.idx) << what;
        EXPECT_TRUE(same_bits(plain.err, automatic.err)) << what;
      }
    }
  }
}

}  // namespace
