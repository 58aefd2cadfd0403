// Folds of whole subjects for cross-validation (subject s = rows (s-1)*ntime+1 .. s*ntime) and
// the split of the data into one fold's training and held-out rows.
#pragma once

#include <cstdint>

namespace kelvora {

// Balanced fold sizes: floor(nsubj/nfold) each, one more for folds 1..nsubj mod nfold.
void fold_sizes(std::int64_t n, int nfold, int ntime, int* foldsizes);

// Draws every subject's fold, one host deviate per proposal, a full fold drawn again; writes the
// fold of every subject's rows. Must run between getrngstate() and putrngstate().
void draw_folds(std::int64_t n, int nfold, int ntime, int* foldvec, int* foldsizes);

// The three-trees drawer: with cvmode 1 the balanced fold sizes and the caller's folds (all n
// rows, unchanged), no deviate taken; with any other cvmode, draw_folds.
void draw_or_copy_folds(std::int64_t n, int nfold, int ntime, const int* userfolds, int cvmode,
                        int* foldvec, int* foldsizes);

// Copies the rows of fold j's subjects into testdata and all other subjects' rows into
// traindata, in data order, with the leading dimensions the fold sizes give.
void split_fold(const double* datamat, std::int64_t n, int ncol, int nfold, int ntime, int fold,
                const int* foldvec, const int* foldsizes, double* traindata, double* testdata);
// The same with the leading dimensions given (from FoldRows), for a driver's fold loop; when
// trainindex is not null it receives every row's position among the training rows, or -1.
void split_fold(const double* datamat, std::int64_t n, int ncol, int ntime, int fold,
                const int* foldvec, std::int64_t ntrain, std::int64_t ntest, double* traindata,
                double* testdata, std::int32_t* trainindex = nullptr);

// Rows of the training and held-out sets of every fold, from one sum of the fold sizes: a fold
// loop that asked fold_rows() would add up all K sizes again for each of the K folds.
class FoldRows {
 public:
  FoldRows(int nfold, int ntime, const int* foldsizes);
  std::int64_t ntest(int fold) const { return std::int64_t{sizes_[fold - 1]} * ntime_; }
  std::int64_t ntrain(int fold) const { return (total_ - sizes_[fold - 1]) * ntime_; }

 private:
  const int* sizes_;
  int ntime_;
  std::int64_t total_ = 0;
};

// Rows of the training and held-out sets of fold j.
void fold_rows(int nfold, int ntime, int fold, const int* foldsizes, std::int64_t* ntrain,
               std::int64_t* ntest);

}  // namespace kelvora
