// Vector lanes for the scorers: several candidate splits computed side by side, each lane doing
// its own split's scalar operations in the scalar order. The compiler's vector types give every
// operation lane by lane with the IEEE result of the scalar operation, so a lane's bits do not
// depend on the registers the target has. The kernels are compiled for the default target and
// for wider instruction sets, and the widest one the processor has is chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelvora {

// Lanes a kernel computes side by side; each path holds them in vectors of its native width.
inline constexpr int kLaneCount = 8;

// The width of the native vectors of each path, in doubles.
inline constexpr int kPortableWidth = 2;  // SSE2, which every x86-64 has
inline constexpr int kAvx2Width = 4;

// The instruction paths a lane kernel is compiled for; every path gives the same bits.
enum class LanePath { Portable, Avx2 };

// The widest path this processor runs, and whether it runs a given one.
LanePath widest_lane_path();
bool lane_path_runs(LanePath path);

namespace lanes {

// The lane helpers are always inlined, so no vector ever crosses a call. GCC still notes how such
// a call would pass a 32-byte vector; the files that use the helpers are compiled without that
// note (KELVORA_LANE_SOURCES in CMakeLists.txt), since no pragma reaches it.
template <int N>
struct Of {
  typedef double D __attribute__((vector_size(N * sizeof(double))));
  typedef std::int64_t I __attribute__((vector_size(N * sizeof(std::int64_t))));
  typedef double Unaligned __attribute__((vector_size(N * sizeof(double)), aligned(sizeof(double))));
};

// Every lane x, exactly (no arithmetic touches it): lane 0 shuffled into every lane, which the
// compiler emits as one broadcast.
template <int N>
[[gnu::always_inline]] inline typename Of<N>::D broadcast(double x) {
  const typename Of<N>::D v = {x};
  return __builtin_shuffle(v, typename Of<N>::I{});
}

template <int N>
[[gnu::always_inline]] inline typename Of<N>::D load(const double* p) {
  return *reinterpret_cast<const typename Of<N>::Unaligned*>(p);
}

template <int N>
[[gnu::always_inline]] inline void store(double* p, typename Of<N>::D v) {
  *reinterpret_cast<typename Of<N>::Unaligned*>(p) = v;
}

}  // namespace lanes
}  // namespace kelvora

// Defines `name(LanePath path, args...)`, which runs `body<W>(args...)`, an always-inline function
// template over the native vector width W, compiled for the given path: one copy per path, the
// body inlined into each.
#if defined(__x86_64__) && defined(__GNUC__)
#define KELVORA_LANE_KERNEL(name, body)                                      \
  template <class... A>                                                      \
  void name##_portable(A... a) {                                             \
    body<kelvora::kPortableWidth>(a...);                                     \
  }                                                                          \
  template <class... A>                                                      \
  __attribute__((target("avx2"))) void name##_avx2(A... a) {                 \
    body<kelvora::kAvx2Width>(a...);                                         \
  }                                                                          \
  template <class... A>                                                      \
  void name(kelvora::LanePath path, A... a) {                                \
    if (path == kelvora::LanePath::Avx2) return name##_avx2(a...);           \
    return name##_portable(a...);                                            \
  }
#else
#define KELVORA_LANE_KERNEL(name, body)   \
  template <class... A>                   \
  void name(kelvora::LanePath, A... a) {  \
    body<kelvora::kPortableWidth>(a...);  \
  }
#endif
