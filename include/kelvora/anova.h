// The split-plot analysis of variance of one candidate split: `splitdata` lays a node's rows
// out as the candidate's `splitdatamat` (response, subject id, time index, side), and `repanova`
// turns it into `fstat` = (`fgroup`, `fint`) and `dfvec` = (1, T-1, T-1, N-2, (T-1)(N-2)).
#pragma once

#include "kelvora/export.h"

namespace kelvora {

// Fills splitdatamat (nrow x 4) from data (leading dimension nrow) and vals(1..nval) with the
// sorted distinct values of column covcol; scan_all keeps matching after the first equal value.
void splitdata(const int* splitrow, int nval, const double* data, int nrow, int covcol,
               double* splitdatamat, double* vals, bool scan_all);

// F statistics and degrees of freedom of an nrow x 4 `splitdatamat`, numbering subjects itself.
void repanova(int nrow, const double* splitdatamat, double* fstat, int* dfvec);

// As `repanova` with the caller's subject table (1-based by rounded id), N, T and work arrays
// (sizes 2, T, N, 2T each); leaves every row's subject number, the means and the counts in them.
void cvrepanova_fast(int nrow, const double* splitdatamat, double* fstat, int* dfvec,
                     const int* subjnumber, int nsubjects, int maxtime, int* rowsubject,
                     double* sidemeans, double* timemeans, double* subjmeans, double* cellmeans,
                     double* sidecounts, double* timecounts, double* subjcounts,
                     double* cellcounts);

}  // namespace kelvora

// Exported copies, one per analysis family; every name is a C symbol with the parameters below.
// First-match copies (false) leave the value scan at the first equal value, scan-all ones go on.
// clang-format off
#define KELVORA_SPLITDATA_NAMES(X)                                                      \
  X(splitdata_, false) X(cvsplitdata_, false) X(threetreessplitdata_, true)             \
  X(threetreesttcvsplitdata_, true) X(threetreesbootcvsplitdata_, true)                 \
  X(threetreesbootsplitdata_, true)
#define KELVORA_REPANOVA_NAMES(X)                                                       \
  X(repanova_) X(cvrepanova_) X(threetreesrepanova_) X(threetreesttcvrepanova_)         \
  X(threetreesbootcvrepanova_) X(threetreesbootrepanova_)

#define KELVORA_SPLITDATA_PARAMS const int* splitrow, const int* nval, const double* data, \
  const int* nrow, [[maybe_unused]] const int* spare, const int* covcol,                   \
  double* splitdatamat, double* vals
#define KELVORA_REPANOVA_PARAMS const int* nrow, [[maybe_unused]] const int* spare,         \
  const double* splitdatamat, double* fstat, int* dfvec
// clang-format on

#define KELVORA_DECLARE(name, scan_all) KELVORA_API void name(KELVORA_SPLITDATA_PARAMS);
KELVORA_SPLITDATA_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_REPANOVA_PARAMS);
KELVORA_REPANOVA_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE

KELVORA_API void cvrepanova_fast_(const int* nrow, const double* splitdatamat, double* fstat,
                                  int* dfvec, const int* subjnumber, const int* nsubjects,
                                  const int* maxtime, const void* spare, int* rowsubject,
                                  double* sidemeans, double* timemeans, double* subjmeans,
                                  double* cellmeans, double* sidecounts, double* timecounts,
                                  double* subjcounts, double* cellcounts);
