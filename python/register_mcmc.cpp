// The Python class MCMC: one sampler state, built from the contest lists,
// swept, changed and inspected.
#include <pybind11/stl.h>

#include "python/docstrings.hpp"
#include "python/registration.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace py = pybind11;

namespace {

bool has_ties(const MCMC& state) {
    for (const ContestList& list : state.ties)
        for (const Contest& c : list)
            if (c.weight > 0.0) return true;
    return false;
}

// Values that would end the process or make the state non-finite are refused
// before anything is drawn or changed; unknown names stay a silent no-op.
void change_parameter_checked(MCMC& state, const std::string& name, double value) {
    if (const auto p = parameter_from_name(name)) {
        validate_parameter_value(*p, value, has_ties(state));
        // With a single density the two must stay equal; the next check
        // would otherwise end the process.
        if (*p == Parameter::density_out && !state.assortative)
            throw std::invalid_argument(
                "density_out follows density_in in a state that is not assortative; change density_in");
    }
    state.change_parameter(name, value);
}

MoveSet move_set_argument(const std::string& name) {
    if (const auto moves = move_set_from_name(name)) return *moves;
    throw std::invalid_argument("moves must be 'classic' or 'posterior', got '" + name + "'");
}

// Sweeps with the proposal scales of the posterior moves adapting (burn-in)
// or frozen (the default).
void sweep(MCMC& state, double beta, int num_sweeps, bool adapt) {
    struct Restore {
        Tuning& tuning;
        bool before;
        ~Restore() { tuning.adapting = before; }
    } restore{state.tuning, state.tuning.adapting};
    state.tuning.adapting = adapt;
    state.MCMC_sweep(beta, num_sweeps);
}

}  // namespace

void register_mcmc(py::module_& m) {
    py::class_<MCMC>(m, "MCMC", docstrings::mcmc)
        .def(py::init([](const ContestMaps& wins, const ContestMaps& ties, const std::vector<int>& partition,
                         bool partition_fixed, const std::vector<double>& scores, bool scores_fixed,
                         int num_groups, bool num_groups_fixed, bool assortative, double variation_in,
                         bool variation_in_fixed, double variation_out, bool variation_out_fixed,
                         double degree_correction, bool degree_correction_fixed, double individual_depth,
                         bool individual_depth_fixed, double group_depth, bool group_depth_fixed,
                         double ties_parameter, bool ties_parameter_fixed, int seed, double density_in,
                         double density_out, const std::string& moves) {
                 const MoveSet move_set = move_set_argument(moves);
                 return new MCMC(wins, ties, partition, partition_fixed, scores, scores_fixed, num_groups,
                                 num_groups_fixed, assortative, variation_in, variation_in_fixed,
                                 variation_out, variation_out_fixed, degree_correction,
                                 degree_correction_fixed, individual_depth, individual_depth_fixed,
                                 group_depth, group_depth_fixed, ties_parameter, ties_parameter_fixed,
                                 seed, density_in, density_out, move_set);
             }), docstrings::mcmc,
             py::arg("wins"), py::arg("ties"), py::arg("partition"),
             py::arg("partition_fixed") = false, py::arg("scores"),
             py::arg("scores_fixed") = false, py::arg("num_groups"),
             py::arg("num_groups_fixed") = false, py::arg("assortative") = true,
             py::arg("variation_in") = 1.0, py::arg("variation_in_fixed") = false,
             py::arg("variation_out") = 1.0, py::arg("variation_out_fixed") = false,
             py::arg("degree_correction") = 1.0, py::arg("degree_correction_fixed") = false,
             py::arg("individual_depth") = 1.0, py::arg("individual_depth_fixed") = false,
             py::arg("group_depth") = 1.0, py::arg("group_depth_fixed") = false,
             py::arg("ties_parameter") = 1.0, py::arg("ties_parameter_fixed") = false,
             py::arg("seed") = 0, py::arg("density_in") = -1.0, py::arg("density_out") = -1.0,
             py::arg("moves") = "classic")
        .def_readonly("num_groups", &MCMC::num_groups)
        .def_property_readonly("partition", &MCMC::partition)
        .def_readonly("scores", &MCMC::scores)
        .def_readonly("density_in", &MCMC::density_in)
        .def_readonly("density_out", &MCMC::density_out)
        .def_readonly("variation_in", &MCMC::variation_in)
        .def_readonly("variation_out", &MCMC::variation_out)
        .def_readonly("degree_correction", &MCMC::degree_correction)
        .def_readonly("individual_depth", &MCMC::individual_depth)
        .def_readonly("group_depth", &MCMC::group_depth)
        .def_readonly("ties_parameter", &MCMC::ties_parameter)
        .def_readonly("H_A_b", &MCMC::H_A_b, docstrings::H_A_b)
        .def_readonly("H_b", &MCMC::H_b, docstrings::H_b)
        .def_readonly("H_M", &MCMC::H_M, docstrings::H_M)
        .def_readonly("H_k", &MCMC::H_k, docstrings::H_k)
        .def_readonly("H_A_G_k_M_b", &MCMC::H_A_G_k_M_b, docstrings::H_A_G_k_M_b)
        .def_readonly("H_A_G_b", &MCMC::H_A_G_b, docstrings::H_A_G_b)
        .def_readonly("H_Adir_G_A_s_nu", &MCMC::H_Adir_G_A_s_nu, docstrings::H_Adir_G_A_s_nu)
        .def_readonly("H_s_G_b_depths", &MCMC::H_s_G_b_depths, docstrings::H_s_G_b_depths)
        .def_readonly("time_H_k", &MCMC::time_H_k)
        .def_readonly("time_H_M", &MCMC::time_H_M)
        .def_readonly("time_H_A_G_k_M_b", &MCMC::time_H_A_G_k_M_b)
        .def_readonly("time_single_site_proposals", &MCMC::time_single_site_proposals)
        .def_readonly("time_parameter_proposals", &MCMC::time_parameter_proposals)
        .def_property_readonly("moves", [](const MCMC& s) { return std::string(move_set_name(s.moves)); })
        .def("MCMC_sweep", &sweep, docstrings::mcmc_sweep, py::arg("beta") = 1.0, py::arg("num_sweeps") = 1, py::arg("adapt") = false)
        .def("change_parameter", &change_parameter_checked, docstrings::change_parameter, py::arg("param_name"),
             py::arg("new_value"));
}

}  // namespace rankgroups
