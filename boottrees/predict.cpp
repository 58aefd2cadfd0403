// Prediction of the reference rows of a bootstrap tree from the node means of its learning rows.
#include "engine/nodemeans.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"

KELVORA_API void threetreesboottreepredict_(const int* nref, const int* n, const int* ntime,
                                            const int* maxdepth, const int* nodemat,
                                            const int* refnodemat, const double* datamat,
                                            const double* refdata, const void* /*spare*/,
                                            double* fitvec, int* termvec) {
  kelvora::registered_routine([&] {
    kelvora::predict_reference(*nref, *n, *ntime, *maxdepth, nodemat, refnodemat, datamat, refdata,
                               fitvec, termvec);
  });
}
