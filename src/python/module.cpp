// quill._quill: embed_message and extract_message on numpy buffers, with the GIL released.
//
// The Python layer hands over flat C-contiguous arrays of the right dtype and the result
// buffers, already allocated; this layer never raises. Each call returns the failure text
// (or None) and whether the payload warning was sent, and the Python layer warns and
// raises once the core has returned and every core buffer is freed.
//
// A call from the main thread may be interrupted: between blocks the core's cancel check
// briefly takes the GIL and runs Python's signal handlers. When one raises (Ctrl-C gives
// KeyboardInterrupt), the call ends and its exception is handed back for the Python layer
// to raise. Other threads never receive signals, so their calls are not polled.
#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include "quill/embed.h"
#include "quill/extract.h"
#include "quill/messages.h"

namespace nb = nanobind;

namespace {

using Bits = nb::ndarray<const uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using BitsOut = nb::ndarray<uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using RealPrices = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// A result buffer that Python allocated before the GIL was released.
struct Buffer {
    uint8_t *data;
    int64_t size;
};

uint8_t *hand_out(void *context, int64_t bytes) {
    const Buffer *buffer = static_cast<const Buffer *>(context);
    return bytes <= buffer->size ? buffer->data : nullptr;
}

void record_warning(void *context, const char *) {
    *static_cast<int *>(context) = 1;
}

// Cancel check: runs Python's pending signal handlers. An exception they raise stays set
// in this thread until the call has returned.
int check_signals(void *context) {
    nb::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return 0;
    *static_cast<int *>(context) = 1;
    return 1;
}

// The exception that a signal handler raised (and clears it), or None.
nb::object take_exception() {
    if (!PyErr_Occurred()) return nb::none();
#if PY_VERSION_HEX >= 0x030C0000
    return nb::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return nb::steal(value);
#endif
}

nb::object failure_text(int failed, const quill::Status &status) {
    if (!failed) return nb::none();
    return nb::str(status.text);
}

// Sizes were checked by the caller: every count fits an int32_t.
nb::tuple embed_with(const uint8_t *cover, size_t n, const uint8_t *message, size_t m,
                     const void *prices, size_t price_count, quill::PriceClass price_class,
                     int32_t h, std::optional<BitsOut> &stego, bool interruptible,
                     uint64_t max_memory) {
    Buffer buffer = {nullptr, 0};
    if (stego) buffer = {stego->data(), int64_t(stego->size())};
    quill::EmbedCall call{};
    call.cover = cover;
    call.n = int32_t(n);
    call.message = message;
    call.m = int32_t(m);
    call.prices = prices;
    call.price_count = int64_t(price_count);
    call.price_class = price_class;
    call.h = h;
    int warned = 0;
    call.warning = record_warning;
    call.warning_context = &warned;
    call.stego = stego ? hand_out : nullptr;
    call.stego_context = &buffer;
    int signalled = 0;
    if (interruptible) {
        call.cancel = check_signals;
        call.cancel_context = &signalled;
    }
    call.max_memory = max_memory;
    double cost = 0.0;
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        failed = quill::embed_message(&call, &cost, &status);
    }
    nb::object raised = signalled ? take_exception() : nb::none();
    return nb::make_tuple(cost, failure_text(failed, status), bool(warned), raised);
}

nb::tuple embed_real(Bits cover, Bits message, RealPrices prices, int32_t h,
                     std::optional<BitsOut> stego, bool interruptible, uint64_t max_memory) {
    return embed_with(cover.data(), cover.size(), message.data(), message.size(), prices.data(),
                      prices.size(), quill::PRICES_REAL, h, stego, interruptible, max_memory);
}

nb::tuple embed_byte(Bits cover, Bits message, Bits prices, int32_t h, std::optional<BitsOut> stego,
                     bool interruptible, uint64_t max_memory) {
    return embed_with(cover.data(), cover.size(), message.data(), message.size(), prices.data(),
                      prices.size(), quill::PRICES_BYTE, h, stego, interruptible, max_memory);
}

nb::object extract(Bits stego, int32_t m, int32_t h, BitsOut message) {
    Buffer buffer = {message.data(), int64_t(message.size())};
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        failed = quill::extract_message(stego.data(), int32_t(stego.size()), m, h, hand_out,
                                        &buffer, &status);
    }
    return failure_text(failed, status);
}

} // namespace

NB_MODULE(_quill, mod) {
    mod.doc() = "Core calls of quill; use the functions of the quill package instead.";
    mod.def("embed_real", &embed_real, nb::arg("cover").noconvert(), nb::arg("message").noconvert(),
            nb::arg("prices").noconvert(), nb::arg("h"), nb::arg("stego").noconvert().none(),
            nb::arg("interruptible"), nb::arg("max_memory") = 0,
            "embed_real(cover, message, prices, h, stego, interruptible, max_memory=0) -> (cost, "
            "failure, warned, raised)");
    mod.def("embed_byte", &embed_byte, nb::arg("cover").noconvert(), nb::arg("message").noconvert(),
            nb::arg("prices").noconvert(), nb::arg("h"), nb::arg("stego").noconvert().none(),
            nb::arg("interruptible"), nb::arg("max_memory") = 0,
            "embed_byte(cover, message, prices, h, stego, interruptible, max_memory=0) -> (cost, "
            "failure, warned, raised)");
    mod.def("extract", &extract, nb::arg("stego").noconvert(), nb::arg("m"), nb::arg("h"),
            nb::arg("message").noconvert(), "extract(stego, m, h, message) -> failure");

    // The texts that the Python layer reports itself, kept in one place with the core's.
    mod.attr("MSG_COVER_TOO_LONG") = quill::MSG_COVER_TOO_LONG;
    mod.attr("MSG_MESSAGE_TOO_LONG") = quill::MSG_MESSAGE_TOO_LONG;
    mod.attr("MSG_STEGO_TOO_LONG") = quill::MSG_STEGO_TOO_LONG;
    mod.attr("MSG_PAYLOAD_WARNING") = quill::MSG_PAYLOAD_WARNING;
}
