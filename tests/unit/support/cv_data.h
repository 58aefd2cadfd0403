// A small balanced data set for the cross-validation driver tests: subjects in blocks of kT rows,
// an ordered covariate with one value per subject and a nominal one with three categories, a
// response with effects of both and a little deterministic noise; with the Beta tables of its
// root and the gamma grid of its full tree under the three-trees growth.
#pragma once

#include <cmath>
#include <vector>

#include "kelvora/routines.h"

namespace cvdata {

constexpr int kT = 3, kNcol = 5, kMaxDepth = 3, kMinChild = 1, kMinNode = 2;
constexpr int kNcand = (1 << (kMaxDepth - 1)) - 1;
inline const std::vector<int> kVartype = {1, 2};

struct Data {
  int nsubj, n;
  std::vector<double> mat;  // n x kNcol
  std::vector<double> betatab1, betatab2;
};

// `shift` varies the noise, so that data sets of the same shape differ.
inline Data make(int nsubj, double shift) {
  Data d{nsubj, nsubj * kT, {}, {}, {}};
  d.mat.assign(static_cast<std::size_t>(d.n) * kNcol, 0.0);
  for (int s = 0; s < nsubj; ++s) {
    const double x1 = (s * 7) % nsubj, x2 = 1 + (s * 5) % 3;
    for (int t = 1; t <= kT; ++t) {
      const int i = s * kT + (t - 1);
      const double effect = 3.0 * (x1 >= nsubj / 2) + 2.0 * (x2 == 2);
      const double row[kNcol] = {t + effect * (0.5 + 0.5 * t) + std::sin(3.7 * s + 1.3 * t + shift),
                                 static_cast<double>(s + 1), static_cast<double>(t), x1, x2};
      for (int c = 0; c < kNcol; ++c) d.mat[i + static_cast<std::size_t>(c) * d.n] = row[c];
    }
  }
  for (int k = 1; k <= nsubj - 2; ++k) d.betatab1.push_back(std::beta(0.5, k / 2.0));
  for (int k = 1; k <= (kT - 1) * (nsubj - 2); ++k) {
    d.betatab2.push_back(std::beta((kT - 1) / 2.0, k / 2.0));
  }
  return d;
}

// The gamma grid of the tree grown on all rows with alpha 1.
inline std::vector<double> full_grid(const Data& d) {
  const double weight = 0.5, alpha = 1.0, gamma = -1.0;
  const int D = kMaxDepth, minchild = kMinChild, minnode = kMinNode, ncol = kNcol, T = kT,
            cvmode = 1, nnodes = (1 << kMaxDepth) - 1;
  std::vector<int> nodemat(static_cast<std::size_t>(d.n) * D);
  std::vector<double> splitstat(nnodes), treemat(nnodes * 10), grid(kNcand);
  int rootonly = 0;
  threetreestreegrowth_(&weight, &D, &minchild, &minnode, &alpha, &d.n, &ncol, &T, d.mat.data(),
                        kVartype.data(), d.betatab1.data(), d.betatab2.data(), nullptr, nullptr,
                        nodemat.data(), splitstat.data(), &rootonly, treemat.data());
  threetreescvtreepruning_(&rootonly, &d.n, &alpha, &gamma, &cvmode, &D, nodemat.data(),
                           splitstat.data(), grid.data());
  return grid;
}

// Deviates that give subject s fold (s mod nfold) + 1 at its first proposal.
inline std::vector<double> round_robin(int nsubj, int nfold, int times) {
  std::vector<double> u;
  for (int r = 0; r < times; ++r) {
    for (int s = 0; s < nsubj; ++s) u.push_back((s % nfold + 0.5) / nfold);
  }
  return u;
}

}  // namespace cvdata
