// Column-major views over caller-owned arrays, indexed from 1 like the routines' descriptions.
#pragma once

#include <cstdint>

namespace kelvora {

template <class T>
struct Mat {
  T* p;
  std::int64_t ld;  // leading dimension (number of rows)
  T& operator()(std::int64_t i, std::int64_t j) const { return p[(i - 1) + (j - 1) * ld]; }
  T* col(std::int64_t j) const { return p + (j - 1) * ld; }
};

template <class T>
Mat<T> mat(T* p, std::int64_t ld) {
  return Mat<T>{p, ld};
}

}  // namespace kelvora
