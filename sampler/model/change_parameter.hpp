// A change of one model parameter, with every term it enters updated, kept
// or undone by the Metropolis test of the state's move set.
#pragma once

#include <string>

#include "sampler/model/parameters.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// By name, as the bindings call it.
void change_parameter(ChainState& s, const std::string& param_name, double new_value);
// Returns whether the change was kept.
bool change_parameter(ChainState& s, Parameter p, double new_value);

// The change of a parameter without a formula of its own: the terms its
// row of the parameter table says it enters are computed anew, and the
// change is judged as the state's move set judges every change (the
// posterior moves temper the likelihood terms only, the classic moves the
// whole change).  Returns whether it was kept; undone otherwise.
bool change_entered_terms(ChainState& s, Parameter p, double new_value);

}  // namespace rankgroups
