// The growth engine that every tree-growing routine of the library runs: level-by-level search,
// selection of a node's split under a fixed weight or the weight search, acceptance, routing.
// What varies between the routines (how a node's candidates are scored, whether a second row
// set is routed along and how, whether the per-node record is written) is passed in.
#pragma once

#include <cstdint>

#include "engine/lanes.h"
#include "kelvora/workarray.h"

namespace kelvora {

// The eleven weights of the weight search: m * 0.1 for m = 0..10.
constexpr int kWeightGrid = 11;
inline double grid_weight(int m) { return static_cast<double>(m) * 0.1; }

// Rows of one node in the data layout (response, subject id, time index, covariates), column-major.
struct NodeRows {
  const double* data;
  std::int64_t m;  // rows (leading dimension)
  int ncol;
  // The rows are part of a node that was admitted (every node below the root): their ids, time
  // indices and covariates have passed the row checks already.
  bool rows_checked = false;
};

// One scored candidate split, handed to the selection in candidate order.
struct Candidate {
  int covcol;   // data column of the covariate
  int splitno;  // row of that covariate's side matrix
  double fgroup;
  double fint;
  double rightcount;  // rows on side 1
};

// Receives every candidate of a node, with its weighted statistics (1 value for a fixed weight,
// kWeightGrid under the weight search), in candidate order.
class CandidateSink {
 public:
  virtual void add(const Candidate& c, const double* wf) = 0;
  // True when the sink keeps only each weight's first maximum (the selection): the scorer may
  // then leave out candidates that provably cannot be one. A sink that returns false receives
  // every candidate.
  virtual bool screens() const { return false; }

 protected:
  ~CandidateSink() = default;
};

// Sorted distinct values and candidate counts of every covariate among one node's rows, listed
// once per node and read by the admission, the scorer and the routing table of the chosen split.
class NodeValues {
 public:
  // Room for the lists of nodes of up to `m` rows and `ncov` covariates, reused node after node.
  struct Storage {
    void reserve(std::int64_t m, int ncov);
    WorkArray<double> vals{0};
    WorkArray<std::int32_t> rank{0};
  };

  // Orders every covariate column of the node's rows itself.
  NodeValues(const NodeRows& rows, const int* vartype);
  // From the rows (0-based) of every covariate in ascending order of value, rows of equal value
  // in row order: columns 4..ncol in turn, rows.m entries each. With `storage` the lists are
  // kept there (it must have room for the node), else in the object's own arrays.
  NodeValues(const NodeRows& rows, const int* vartype, const std::int32_t* sorted,
             Storage* storage = nullptr);
  const int* nval() const { return nval_.data(); }
  const int* nsplit() const { return nsplit_.data(); }
  // The nval(c) sorted distinct values of data column covcol (4..ncol).
  const double* values(int covcol) const { return vals_ + (covcol - 4) * ld_; }
  // Every row's rank (1-based) among them: its value equals values(covcol)[rank - 1].
  const std::int32_t* ranks(int covcol) const { return rank_ + (covcol - 4) * ld_; }
  // The rows in ascending order of rank, the rows of one rank in row order (what a counting sort
  // by rank gives), or null when the column's order does not keep row order within a rank (0.0
  // and -0.0 are one value but sort apart).
  const std::int32_t* order(int covcol) const {
    return by_rank_[covcol - 4] ? order_ + (covcol - 4) * ld_ : nullptr;
  }

 private:
  std::int64_t ld_;
  WorkArray<double> own_vals_;
  WorkArray<std::int32_t> own_rank_;
  WorkArray<std::int32_t> own_order_;
  double* vals_;
  std::int32_t* rank_;
  const std::int32_t* order_;
  WorkArray<int> nval_;
  WorkArray<int> nsplit_;
  WorkArray<unsigned char> by_rank_;
};

// How a growth routine scores a node: which nodes it can score at all (a node it does not admit
// stays a leaf), and the candidates of an admitted node, streamed into the sink in candidate
// order (covariate columns ascending, split numbers ascending), with the node's degrees of
// freedom written to dfvec. `nweights` is 1 (weight `w`) or kWeightGrid.
struct NodeScorer {
  bool (*admits)(const NodeRows& rows, const int* vartype, const NodeValues& v);
  void (*score)(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                double w, CandidateSink& sink, int* dfvec);
};

// The incremental split-plot scoring of the single-tree routines: node statistics formed once,
// ordered covariates swept bucket by bucket. It needs every time index 1..T among the node's rows.
extern const NodeScorer kIncrementalScorer;
void score_incremental(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                       double w, CandidateSink& sink, int* dfvec);
// When a screening sink asks the scorers to leave out candidates: whether a nominal covariate's
// masks are bracketed only where that is cheaper than computing every one (growth), or always
// (the tests, so that the brackets of small nodes are exercised too).
enum class MaskBrackets { WhenCheaper, Always };

void score_incremental_on(LanePath path, const NodeRows& rows, const int* vartype,
                          const NodeValues& v, int nweights, double w, CandidateSink& sink,
                          int* dfvec, MaskBrackets masks = MaskBrackets::WhenCheaper);
// The row-wise split-plot analysis of every candidate, for the three-trees and bootstrap growth:
// each candidate analysed over the node's rows, a missing time index or empty cell allowed.
extern const NodeScorer kRowWiseScorer;
void score_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                   double w, CandidateSink& sink, int* dfvec);
// The row-wise scoring on a chosen instruction path (every path gives the same bits); the
// scorer itself takes the widest one the processor has.
void score_rowwise_on(LanePath path, const NodeRows& rows, const int* vartype, const NodeValues& v,
                      int nweights, double w, CandidateSink& sink, int* dfvec,
                      MaskBrackets masks = MaskBrackets::WhenCheaper);

// The admission every scorer shares: at least 3 subjects and a largest rounded time index of at
// least 2, ids and time indices that round to 1..INT32_MAX, no NaN in the ids, times or
// covariates, nominal covariates with at most 31 values, and a (T-1)(N-2) within 32 bits. With
// every_time the node must also hold every time index 1..T.
bool node_admissible(const NodeRows& rows, const int* vartype, const NodeValues& v,
                     bool every_time);

// Forms the weighted statistics of one candidate into wf (1 or kWeightGrid entries).
inline void weighted_stats(const Candidate& c, int nweights, double w, double* wf) {
  if (nweights == 1) {
    wf[0] = (1.0 - w) * c.fint + w * c.fgroup;
    return;
  }
  for (int k = 0; k < kWeightGrid; ++k) {
    const double wk = grid_weight(k);
    wf[k] = (1.0 - wk) * c.fint + wk * c.fgroup;
  }
}

// How the rows of a set follow an accepted split.
enum class RoutePolicy {
  // Through the split node's own routing table (its sorted distinct values with their sides); a
  // value the table does not hold stops at the split node. The grown rows always go this way.
  OwnTable,
  // Ordered splits: through a table rebuilt over every value of a whole data set, each value's
  // side by comparison with the cut value; nominal splits: the node's own table.
  RebuildOverWhole,
  // Ordered splits: side 1 exactly when the value is at least the cut value (a NaN stops at the
  // split node); nominal splits: the node's own table.
  Threshold,
};

// Sorted distinct values of the covariate columns of a whole data set, each column listed on
// first use and kept for the owner's lifetime (one cross-validation call shares it across folds).
class WholeValues {
 public:
  WholeValues(const double* data, std::int64_t n, int ncol);
  // The distinct values of column covcol (4..ncol), ascending; *count receives their number.
  const double* values(int covcol, std::int64_t* count);

 private:
  const double* data_;
  std::int64_t n_;
  int ncol_;
  WorkArray<double> vals_;         // n x (ncol - 3), filled column by column
  WorkArray<std::int64_t> count_;  // -1 until the column is listed
};

// A second row set routed along the accepted splits; it never changes the tree.
struct SecondSet {
  const double* data = nullptr;  // rows routed along, data layout
  std::int64_t n = 0;
  int* nodemat = nullptr;  // n x maxdepth, written
  RoutePolicy policy = RoutePolicy::RebuildOverWhole;
  WholeValues* whole = nullptr;  // the whole data set, for RebuildOverWhole
};

// The work arrays of a growth that live as long as the growth: its row lists, node row copy,
// node orders and value lists. A caller that grows many trees (a tree per fold) keeps one and
// hands it to every growth, so the arrays are obtained once, not once per tree.
struct GrowthWorkspace {
  // Makes room for a growth of n rows, ncol columns and maxdepth levels.
  void reserve(std::int64_t n, int ncol, int maxdepth);
  WorkArray<std::int32_t> lists{0}, next_lists{0}, local{0}, sorted{0};
  WorkArray<double> copy{0};
  NodeValues::Storage storage;
};

// Everything one growth call needs; the entry points fill it by field name.
struct GrowthArgs {
  double weight = 0.0;  // exactly -1.0 selects the weight search
  int maxdepth = 0;
  int minchild = 0;
  int minnode = 0;
  double alpha = 0.0;
  std::int64_t n = 0;  // rows the tree is grown on
  int ncol = 0;
  int rowmult = 0;
  const double* datamat = nullptr;
  const int* vartype = nullptr;
  const double* betatab1 = nullptr;
  const double* betatab2 = nullptr;
  int* nodemat = nullptr;       // n x maxdepth
  double* splitstat = nullptr;  // 2^maxdepth - 1
  int* rootonly = nullptr;
  double* treemat = nullptr;    // (2^maxdepth - 1) x 10, or null when no record is kept
  SecondSet* second = nullptr;  // or null
  const NodeScorer* scorer = &kIncrementalScorer;
  // The n rows in ascending order of each covariate (rows of equal value in row order), ncol - 3
  // lists of n, when the caller has them; otherwise growth orders them itself.
  const std::int32_t* presorted = nullptr;
  // Work arrays kept by the caller across growths, or null for growth's own.
  GrowthWorkspace* workspace = nullptr;
  // Whether the scorer may leave out candidates that cannot be chosen; the tests grow with
  // false for the reference of every candidate computed.
  bool screen = true;
};

// Grows one tree. Returns without writing anything when maxdepth lies outside 2..31.
void grow_tree(const GrowthArgs& a);

// Side (0 or 1) of the value of rank r (1-based, among a node's sorted distinct values) under
// split number k of a covariate of this kind: ordered splits send ranks above k to side 1,
// nominal split k is the bit mask over ranks 2..nval, rank 1 always on side 0.
inline int side_of_rank(int kind, int k, int r) {
  if (kind == 1) return r > k ? 1 : 0;
  return r <= 1 ? 0 : static_cast<int>((static_cast<std::uint32_t>(k) >> (r - 2)) & 1u);
}

}  // namespace kelvora
