// A request to stop a long MCMC_sweep call between two proposals: the time
// budget of a fit, or Ctrl-C from Python.
//
// The sweep asks after every proposal, which costs a decrement.  Only every
// `stride` proposals is the clock read, and the stride adapts so that the
// clock is read a few times per `interval` of work however long a proposal
// takes (a few hundred nanoseconds on small data, milliseconds with
// thousands of groups).  The caller's `requested` runs once per interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "numerics/constants.hpp"

namespace rankgroups {

class SweepStop {
public:
    SweepStop(std::function<bool()> requested, std::chrono::nanoseconds interval)
        : requested_(std::move(requested)), interval_(interval), last_read_(clock::now()), last_asked_(last_read_) {}

    // True when the sweep must stop now.  Once true, it stays true.
    bool after_proposal() {
        if (--countdown_ > 0) return false;
        return look();
    }

    bool stopped() const { return stopped_; }

private:
    using clock = std::chrono::steady_clock;

    bool look() {
        if (stopped_) return true;
        const clock::time_point now = clock::now();
        const auto since_read = now - last_read_;
        last_read_ = now;
        // Aim at about four clock readings per interval.
        if (since_read < interval_ / 8 && stride_ < constants::max_proposals_between_clock_reads) stride_ *= 2;
        else if (since_read > interval_ / 2 && stride_ > 1) stride_ /= 2;
        countdown_ = stride_;
        if (now - last_asked_ < interval_) return false;
        last_asked_ = now;
        stopped_ = requested_();
        return stopped_;
    }

    std::function<bool()> requested_;
    std::chrono::nanoseconds interval_;
    clock::time_point last_read_;
    clock::time_point last_asked_;
    std::int64_t stride_ = 1;
    std::int64_t countdown_ = 1;
    bool stopped_ = false;
};

}  // namespace rankgroups
