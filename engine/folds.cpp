// Fold drawing over whole subjects from the host's uniform generator, and the fold split.
#include "engine/folds.h"

#include <algorithm>
#include <cmath>

#include "kelvora/export.h"
#include "kelvora/interrupt.h"
#include "kelvora/rng.h"
#include "kelvora/workarray.h"

namespace kelvora {

// Each of the nsubj = n / ntime whole subjects goes to one fold, and the first nsubj mod nfold
// folds take one more. For example, n = 10, ntime = 2 and nfold = 3 give nsubj = 5 and q = 1, so
// the sizes are 2, 2, 1. A count or length below 1 writes nothing.
void fold_sizes(std::int64_t n, int nfold, int ntime, int* foldsizes) {
  if (nfold < 1 || ntime < 1) return;
  const std::int64_t nsubj = n / ntime;
  const std::int64_t q = nsubj / nfold;
  std::int64_t total = 0;
  for (int f = 0; f < nfold; ++f) {
    foldsizes[f] = static_cast<int>(q);
    total += q;
  }
  const std::int64_t r = nsubj - total;
  for (std::int64_t f = 0; f < r; ++f) foldsizes[f] += 1;
}

// The fold sizes are written first. Each subject then proposes folds until one still has room, so
// every fold ends with exactly its size.
void draw_folds(std::int64_t n, int nfold, int ntime, int* foldvec, int* foldsizes) {
  if (nfold < 1 || ntime < 1) return;
  fold_sizes(n, nfold, ntime, foldsizes);
  const std::int64_t nsubj = n / ntime;
  WorkArray<int> subjfold(nsubj);
  // With no whole subject, only the sizes are written and foldvec is left as it was.
  if (nsubj <= 0) return;
  WorkArray<int> room(nfold);
  for (int f = 0; f < nfold; ++f) room[f] = foldsizes[f];
  // Before subject s is placed, nsubj - s places remain across the folds, so at least one proposal
  // can succeed.
  for (std::int64_t s = 0; s < nsubj; ++s) {
    int f = 0;
    do {
      const double u = unifrand();
      // For example, u = 0.5 with nfold = 3 gives x = 1.5, which selects fold 2.
      const double x = u * static_cast<double>(nfold);
      // A deviate on the open interval (0, 1) gives 1..nfold; anything else is clamped into it.
      f = (x >= 0.0 && x < static_cast<double>(nfold)) ? static_cast<int>(x) + 1 : nfold;
    } while (room[f - 1] < 1);
    // Taking one place per accepted subject keeps the number of subjects in fold f equal to
    // foldsizes[f-1].
    room[f - 1] -= 1;
    subjfold[s] = f;
  }
  // All ntime rows of a subject carry its 1-based fold.
  for (std::int64_t s = 0; s < nsubj; ++s) {
    for (std::int64_t r = s * ntime; r < (s + 1) * ntime; ++r) foldvec[r] = subjfold[s];
  }
}

void draw_or_copy_folds(std::int64_t n, int nfold, int ntime, const int* userfolds, int cvmode,
                        int* foldvec, int* foldsizes) {
  // Any cvmode other than 1 draws folds and takes deviates from the host generator.
  if (cvmode != 1) return draw_folds(n, nfold, ntime, foldvec, foldsizes);
  // The caller's folds are copied without being checked against the sizes. The split's overrun
  // guard is what limits a mismatch.
  fold_sizes(n, nfold, ntime, foldsizes);
  for (std::int64_t i = 0; i < n; ++i) foldvec[i] = userfolds[i];
}

FoldRows::FoldRows(int nfold, int ntime, const int* foldsizes) : sizes_(foldsizes), ntime_(ntime) {
  // total_ counts subjects, not rows, and the row counts multiply it by ntime.
  for (int f = 0; f < nfold; ++f) total_ += foldsizes[f];
}

void fold_rows(int nfold, int ntime, int fold, const int* foldsizes, std::int64_t* ntrain,
               std::int64_t* ntest) {
  // The fold sizes are summed again on every call, which is the cost FoldRows avoids in a fold
  // loop.
  const FoldRows rows(nfold, ntime, foldsizes);
  *ntest = rows.ntest(fold);
  *ntrain = rows.ntrain(fold);
}

void split_fold(const double* datamat, std::int64_t n, int ncol, int nfold, int ntime, int fold,
                const int* foldvec, const int* foldsizes, double* traindata, double* testdata) {
  // A fold outside 1..nfold returns without writing either matrix.
  if (nfold < 1 || ntime < 1 || fold < 1 || fold > nfold) return;
  const FoldRows rows(nfold, ntime, foldsizes);
  split_fold(datamat, n, ncol, ntime, fold, foldvec, rows.ntrain(fold), rows.ntest(fold), traindata,
             testdata);
}

void split_fold(const double* datamat, std::int64_t n, int ncol, int ntime, int fold,
                const int* foldvec, std::int64_t ntrain, std::int64_t ntest, double* traindata,
                double* testdata, std::int32_t* trainindex) {
  if (ntime < 1) return;
  // Rows of held-out subjects keep -1.
  if (trainindex != nullptr) std::fill_n(trainindex, n, -1);
  const std::int64_t nsubj = n / ntime;
  std::int64_t a = 0, b = 0;  // blocks written so far
  for (std::int64_t s = 0; s < nsubj; ++s) {
    const std::int64_t first = s * ntime;
    // A subject's fold is read from its first row only.
    const bool test = foldvec[first] == fold;
    // A fold vector that does not match the sizes would overrun the caller's matrices.
    if (test ? (a + 1) * ntime > ntest : (b + 1) * ntime > ntrain) continue;
    double* out = test ? testdata : traindata;
    const std::int64_t ld = test ? ntest : ntrain;
    // a and b count the held-out and training blocks written so far. The block's first row sits at
    // count × ntime.
    const std::int64_t at = (test ? a++ : b++) * ntime;
    for (int c = 0; c < ncol; ++c) {
      // Both outputs are column-major with leading dimension ld. For example, with ntime = 2, the
      // second training block (at = 2) writes its row r of column c to out[2 + r + c*ntrain].
      for (int r = 0; r < ntime; ++r) out[at + r + c * ld] = datamat[first + r + c * n];
    }
    if (!test && trainindex != nullptr) {
      for (int r = 0; r < ntime; ++r) trainindex[first + r] = static_cast<std::int32_t>(at + r);
    }
    // The host is polled for an interrupt after every kPollBlock subjects.
    if ((s + 1) % kPollBlock == 0) poll_interrupt();
  }
}

}  // namespace kelvora

#define KELVORA_DRAW_NAMES(X) X(cvdata_) X(threetreesbootcvdata_)
// These drawers ignore the data, column count and trailing argument, and read n, nfold and ntime
// through their pointers.
#define KELVORA_DEFINE(name)                                                                   \
  KELVORA_API void name(const double*, const int* n, const int*, const int* nfold,            \
                        const int* ntime, int* foldvec, int* foldsizes, const void*) {        \
    kelvora::draw_folds(*n, *nfold, *ntime, foldvec, foldsizes);                              \
  }
KELVORA_DRAW_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

// The three-trees drawer also takes the caller's folds, unchanged, when cvmode is 1.
KELVORA_API void threetreesttcvdata_(const double*, const int* n, const int*, const int* nfold,
                                     const int* ntime, const int* userfolds, int* foldvec,
                                     int* foldsizes, const int* cvmode, const void*) {
  kelvora::draw_or_copy_folds(*n, *nfold, *ntime, userfolds, *cvmode, foldvec, foldsizes);
}

#define KELVORA_SPLIT_NAMES(X) \
  X(cvdatachoice_) X(threetreesttcvdatachoice_) X(threetreesbootcvdatachoice_)
// Every split entry point forwards to the range-checked split, which computes the leading
// dimensions from the fold sizes.
#define KELVORA_DEFINE(name)                                                                   \
  KELVORA_API void name(const double* datamat, const int* n, const int* ncol,                 \
                        const int* nfold, const int* ntime, const int* fold,                  \
                        const int* foldvec, const int* foldsizes, double* traindata,          \
                        double* testdata) {                                                   \
    kelvora::split_fold(datamat, *n, *ncol, *nfold, *ntime, *fold, foldvec, foldsizes,        \
                        traindata, testdata);                                                 \
  }
KELVORA_SPLIT_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
