// The time budget of a fit's work: seconds counted from the start of the
// fit, and the requests to stop (the caller's, and the fit's own when a
// chain failed), which end the work the same way.
#pragma once

#include <atomic>
#include <chrono>

#include "fit/fit.hpp"

namespace rankgroups {

// Once spent it stays spent, so every later phase ends at its first test.
class TimeBudget {
public:
    TimeBudget(double seconds, const std::atomic<bool>* stop_requested, const ChainControl& control)
        : seconds_(seconds), stop_requested_(stop_requested), abandon_(control.abandon), start_(control.start) {}

    bool left() {
        if (spent_) return false;
        const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - start_)
                                    .count();
        const double elapsed = static_cast<double>(elapsed_ns) / 1e9;
        const bool stopped = (stop_requested_ && stop_requested_->load(std::memory_order_relaxed)) ||
                             (abandon_ && abandon_->load(std::memory_order_relaxed));
        // Written so that a NaN budget counts as spent.
        spent_ = stopped || !(seconds_ > elapsed);
        return !spent_;
    }

private:
    double seconds_;
    const std::atomic<bool>* stop_requested_;
    const std::atomic<bool>* abandon_;
    std::chrono::steady_clock::time_point start_;
    bool spent_ = false;
};

}  // namespace rankgroups
