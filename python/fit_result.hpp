// The fit result as it is handed to Python: a FitResult and the coincidence
// matrix the binding made of it, kept so that it is made once (set and read
// with the interpreter lock held).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "fit/fit.hpp"

namespace rankgroups {

struct FitResultNative : FitResult {
    using FitResult::FitResult;
    explicit FitResultNative(FitResult&& result) : FitResult(std::move(result)) {}

    pybind11::object coincidence;  // a read-only numpy array once made
};

}  // namespace rankgroups
