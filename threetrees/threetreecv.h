// Cross-validation of three trees grown on three data sets of the same shape.
#pragma once

#include "engine/cvdriver.h"

namespace kelvora {

struct ThreeTreeCvArgs {
  CvCommon c;
  const double* datamat[3];
  const double* gammagrid[3];
  double* bestgamma[3];
  double* meanr2[4];  // trees 1..3, then the averaged prediction
  const int* userfolds[3];
};

// The tune setting keeps its first pass's fold trees for the second pass while they take at
// most this many bytes; beyond it the second pass grows them again (the same trees).
constexpr double kKeptFoldTreeBytes = 256.0 * 1024.0 * 1024.0;

void three_tree_cv(const ThreeTreeCvArgs& a, double keep_bytes = kKeptFoldTreeBytes);

}  // namespace kelvora
