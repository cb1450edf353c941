// One handler for a set of signals while a scope runs, the earlier handlers put back after it.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>

namespace vorlent {

template <std::size_t N>
class ScopedSignals {
 public:
  // No SA_RESTART: a blocking wait wakes when one arrives.
  ScopedSignals(void (*handler)(int), const std::array<int, N>& signals) : signals_(signals) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < N; ++i) sigaction(signals_[i], &sa, &old_[i]);
  }
  ~ScopedSignals() {
    for (std::size_t i = 0; i < N; ++i) sigaction(signals_[i], &old_[i], nullptr);
  }
  ScopedSignals(const ScopedSignals&) = delete;
  ScopedSignals& operator=(const ScopedSignals&) = delete;

 private:
  std::array<int, N> signals_;
  std::array<struct sigaction, N> old_{};
};

}  // namespace vorlent
