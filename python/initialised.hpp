// Instances that were never initialised are refused.
//
// MCMC.__new__(MCMC) (or FitResult.__new__) gives a Python object whose C++
// value was never constructed.  pybind11 would hand such an object to a
// bound function as lazily allocated, uninitialised memory, so reading a
// property returns garbage or crashes.  The casters below check, before the
// object is used as an argument (self included), that its value was
// constructed, and raise TypeError otherwise.  They apply to every function
// that takes these types, in every translation unit that includes this
// header (registration.hpp does, so all of them).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

#include "python/fit_result.hpp"
#include "sampler/mcmc.hpp"

namespace pybind11::detail {

// Raises TypeError when src is an instance of the bound class of `type`
// whose C++ value was never constructed; does nothing for other objects
// (the normal loading rejects those).
inline void refuse_uninitialised(handle src, const std::type_info& type) {
    const type_info* tinfo = get_type_info(type);
    if (!src || tinfo == nullptr || !PyObject_TypeCheck(src.ptr(), tinfo->type)) return;
    auto* inst = reinterpret_cast<instance*>(src.ptr());
    const value_and_holder v_h = inst->get_value_and_holder(tinfo, /*throw_if_missing=*/false);
    // value_and_holder converts to false when no value was allocated yet, so
    // test the instance itself.
    if (v_h.inst != nullptr && !v_h.holder_constructed()) {
        const std::string name = tinfo->type->tp_name;
        throw type_error(name + " object is not initialised (made by __new__ without __init__); "
                                "it cannot be used");
    }
}

template <class T>
class initialised_instance_caster : public type_caster_base<T> {
public:
    bool load(handle src, bool convert) {
        refuse_uninitialised(src, typeid(T));
        return type_caster_base<T>::load(src, convert);
    }
};

template <>
class type_caster<rankgroups::MCMC> : public initialised_instance_caster<rankgroups::MCMC> {};
template <>
class type_caster<rankgroups::FitResultNative>
    : public initialised_instance_caster<rankgroups::FitResultNative> {};

}  // namespace pybind11::detail
