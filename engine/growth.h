// The growth engine that every tree-growing routine of the library runs: level-by-level search,
// selection of a node's split under a fixed weight or the weight search, acceptance, routing.
// What varies between the routines (how a node's candidates are scored, whether a second row
// set is routed along and how, whether the per-node record is written) is passed in.
#pragma once

#include <cstdint>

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

 protected:
  ~CandidateSink() = default;
};

// Scores every candidate of a node and writes the node's degrees of freedom. `nval`/`nsplit` are
// the candidate counts of the node's rows; `nweights` is 1 (weight `w`) or kWeightGrid.
using NodeScorer = void (*)(const NodeRows& rows, const int* vartype, const int* nval,
                            const int* nsplit, int nweights, double w, CandidateSink& sink,
                            int* dfvec);

// How a second row set follows the accepted splits.
enum class SecondRule {
  // Ordered splits: the table is rebuilt over every value of a whole data set, each side by
  // comparison with the cut value; nominal splits use the node's own table.
  RebuildOverWhole,
  // Ordered splits: side 1 exactly when the value is at least the cut value; nominal splits use
  // the node's own table.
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
  WorkArray<double> vals_;           // n x (ncol - 3), filled column by column
  WorkArray<std::int64_t> count_;    // -1 until the column is listed
};

struct SecondSet {
  const double* data = nullptr;  // rows routed along, data layout
  std::int64_t n = 0;
  int* nodemat = nullptr;  // n x maxdepth, written
  SecondRule rule = SecondRule::RebuildOverWhole;
  WholeValues* whole = nullptr;  // the whole data set, for RebuildOverWhole
};

struct GrowthArgs {
  double weight;  // exactly -1.0 selects the weight search
  int maxdepth;
  int minchild;
  int minnode;
  double alpha;
  std::int64_t n;  // rows the tree is grown on
  int ncol;
  int rowmult;
  const double* datamat;
  const int* vartype;
  const double* betatab1;
  const double* betatab2;
  int* nodemat;        // n x maxdepth
  double* splitstat;   // 2^maxdepth - 1
  int* rootonly;
  double* treemat;     // (2^maxdepth - 1) x 10, or null when no record is kept
  SecondSet* second;   // or null
  NodeScorer scorer;
};

// Grows one tree. Returns without writing anything when maxdepth lies outside 2..31.
void grow_tree(const GrowthArgs& a);

// The incremental split-plot scoring of the single-tree routines.
void score_incremental(const NodeRows& rows, const int* vartype, const int* nval,
                       const int* nsplit, int nweights, double w, CandidateSink& sink,
                       int* dfvec);

}  // namespace kelvora
