// The Python class FitResult: the summaries of a finished fit, its
// coincidence matrix as a numpy array, its samples as a pandas DataFrame and
// a summary dict.  Instances only come from fit_backend.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "python/docstrings.hpp"
#include "python/registration.hpp"

namespace rankgroups {

namespace py = pybind11;

namespace {

// Filled in place: the n x n array is the only allocation of the size of
// the result.
py::object coincidence_matrix(const FitResultNative& result) {
    const py::ssize_t n = result.num_nodes;
    py::array_t<double> matrix({n, n});
    result.fill_coincidence_matrix(matrix.mutable_data());
    return std::move(matrix);
}

// One column of the sample table: a value of every sample, in sample order.
template <typename Value>
py::list column(const std::vector<SampleState>& samples, Value value) {
    py::list values(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) values[k] = py::cast(value(samples[k]));
    return values;
}

template <typename T>
py::list column(const std::vector<SampleState>& samples, T SampleState::*field) {
    return column(samples, [field](const SampleState& s) { return s.*field; });
}

// One row per sample; the per-node columns first, then the parameters, the
// description-length terms and where the sample came from.
py::object samples_df(const FitResultNative& result) {
    py::object pandas = py::module_::import("pandas");
    const std::vector<SampleState>& samples = result.samples;
    py::dict columns;
    for (int i = 0; i < result.num_nodes; ++i)
        columns[py::str(std::to_string(i) + "_group")] =
            column(samples, [i](const SampleState& s) { return s.partition[i]; });
    for (int i = 0; i < result.num_nodes; ++i)
        columns[py::str(std::to_string(i) + "_score")] =
            column(samples, [i](const SampleState& s) { return s.scores[i]; });

    columns["num_groups"] = column(samples, &SampleState::num_groups);
    columns["density_in"] = column(samples, &SampleState::density_in);
    columns["density_out"] = column(samples, &SampleState::density_out);
    columns["variation_in"] = column(samples, &SampleState::variation_in);
    columns["variation_out"] = column(samples, &SampleState::variation_out);
    columns["degree_correction"] = column(samples, &SampleState::degree_correction);
    columns["individual_depth"] = column(samples, &SampleState::individual_depth);
    columns["group_depth"] = column(samples, &SampleState::group_depth);
    columns["ties_parameter"] = column(samples, &SampleState::ties_parameter);
    columns["H_A_b"] = column(samples, &SampleState::H_A_b);
    columns["H_b"] = column(samples, &SampleState::H_b);
    columns["H_M"] = column(samples, &SampleState::H_M);
    columns["H_k"] = column(samples, &SampleState::H_k);
    columns["H_A_G_k_M_b"] = column(samples, &SampleState::H_A_G_k_M_b);
    columns["H_A_G_b"] = column(samples, &SampleState::H_A_G_b);
    columns["H_Adir_G_A_s_nu"] = column(samples, &SampleState::H_Adir_G_A_s_nu);
    columns["H_s_G_b_depths"] = column(samples, &SampleState::H_s_G_b_depths);
    columns["chain_id"] = column(samples, &SampleState::chain_id);
    columns["beta"] = column(samples, &SampleState::beta);

    return pandas.attr("DataFrame")(columns);
}

py::dict summary(const FitResultNative& result) {
    double mean_num_groups = 0.0;
    double mean_description_length = 0.0;
    const std::size_t m = result.samples.size();
    if (m > 0) {
        for (const SampleState& s : result.samples) {
            mean_num_groups += s.num_groups;
            mean_description_length += description_length(s);
        }
        mean_num_groups /= static_cast<double>(m);
        mean_description_length /= static_cast<double>(m);
    }
    py::dict d;
    d["num_samples"] = m;
    d["mean_num_groups"] = mean_num_groups;
    d["mean_description_length"] = mean_description_length;
    d["mdl_value"] = result.mdl_value();
    return d;
}

}  // namespace

void register_fit_result(py::module_& m) {
    py::class_<FitResultNative>(m, "FitResult", docstrings::fit_result)
        .def_property_readonly("mdl_value", &FitResultNative::mdl_value, docstrings::mdl_value)
        .def_property_readonly("num_samples",
                               [](const FitResultNative& r) { return r.samples.size(); }, docstrings::num_samples)
        .def_property_readonly(
            "start_partition",
            [](const FitResultNative& r) -> py::object {
                if (r.start_partition.empty()) return py::none();
                return py::cast(r.start_partition);
            },
            docstrings::start_partition)
        .def_property_readonly("ladders", [](const FitResultNative& r) { return r.ladders; }, docstrings::ladders)
        .def_property_readonly("exchange_rates", [](const FitResultNative& r) { return r.exchange_rates; },
                               docstrings::exchange_rates)
        .def("mdl_partition", &FitResultNative::mdl_partition, docstrings::mdl_partition)
        .def("consensus_partition", &FitResultNative::consensus_partition, docstrings::consensus_partition)
        .def("coincidence_matrix", &coincidence_matrix, docstrings::coincidence_matrix)
        .def("score_means", &FitResultNative::score_means, docstrings::score_means)
        .def("score_stds", &FitResultNative::score_stds, docstrings::score_stds)
        .def("samples_df", &samples_df, docstrings::samples_df)
        .def("summary", &summary, docstrings::summary);
}

}  // namespace rankgroups
