// quill._quill, the feature sets: DCTR on (blocks_y, blocks_x, 8, 8) int16 coefficients
// with an (8, 8) uint16 table, with the GIL released. The Python layer checks the arguments
// and allocates the results; a call from the main thread may be interrupted, as the cost
// functions' calls are.
#include <cstdint>
#include <string>

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "quill/features.h"

#include "binding.h"

namespace {

using Blocks = nb::ndarray<const int16_t, nb::ndim<4>, nb::c_contig, nb::device::cpu>;
using Table = nb::ndarray<const uint16_t, nb::shape<8, 8>, nb::c_contig, nb::device::cpu>;
using Features =
    nb::ndarray<double, nb::shape<quill::DCTR_FEATURES>, nb::c_contig, nb::device::cpu>;
using Counts =
    nb::ndarray<int64_t, nb::shape<64, 8, 8, quill::DCTR_T + 1>, nb::c_contig, nb::device::cpu>;

// form: a form name, or "" for the fastest. Returns (failure, raised).
nb::tuple dctr(Blocks coefficients, Table table, double q, Features features, Counts counts,
               const std::string &form, bool interruptible) {
    if (coefficients.shape(2) != 8 || coefficients.shape(3) != 8)
        return nb::make_tuple(nb::str(quill::MSG_COEFFICIENT_SHAPE), nb::none());
    quill::FeatureCall call{};
    int signalled = 0;
    if (interruptible) {
        call.cancel = check_signals;
        call.cancel_context = &signalled;
    }
    call.form = form.empty() ? nullptr : form.c_str();
    const int16_t *c = coefficients.data();
    const int32_t by = int32_t(coefficients.shape(0)), bx = int32_t(coefficients.shape(1));
    const uint16_t *t = table.data();
    double *f = features.data();
    int64_t *n = counts.data();
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        failed = quill::dctr(c, by, bx, t, q, f, n, &call, &status);
    }
    nb::object raised = signalled ? take_exception() : nb::none();
    return nb::make_tuple(failure_text(failed, status), raised);
}

int jpeg_quality(Table table) {
    return quill::jpeg_quality(table.data());
}

} // namespace

void bind_features(nb::module_ &mod) {
    mod.def("dctr", &dctr, nb::arg("coefficients").noconvert(), nb::arg("table").noconvert(),
            nb::arg("q"), nb::arg("features").noconvert(), nb::arg("counts").noconvert(),
            nb::arg("form"), nb::arg("interruptible"), "dctr(...) -> (failure, raised)");
    mod.def("jpeg_quality", &jpeg_quality, nb::arg("table").noconvert(),
            "jpeg_quality(table) -> quality");
    mod.def("dctr_step", &quill::dctr_step, nb::arg("quality"), "dctr_step(quality) -> step");
    mod.def("features_form", &quill::features_form, "features_form() -> form name");
    mod.attr("MSG_FEATURE_BLOCKS") = quill::MSG_FEATURE_BLOCKS;
}
