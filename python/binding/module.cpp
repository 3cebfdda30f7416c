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
#include <type_traits>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include "quill/costs.h"
#include "quill/embed.h"
#include "quill/extract.h"
#include "quill/messages.h"
#include "quill/ternary.h"

#include "binding.h"

namespace {

using Bits = nb::ndarray<const uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using BitsOut = nb::ndarray<uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using RealPrices = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// A result buffer that Python allocated before the GIL was released.
struct Buffer {
    // Null, with size 0, when the caller wants no stego result. The memory belongs to the Python
    // array, which has to outlive the core call.
    uint8_t *data;
    int64_t size;
};

// Gives the core the Python buffer where it asks for an output allocation. It runs without the
// GIL, so it touches only the plain struct. A request larger than the buffer gets null: with size
// 100, a request for 101 bytes is refused and one for 100 is granted.
uint8_t *hand_out(void *context, int64_t bytes) {
    const Buffer *buffer = static_cast<const Buffer *>(context);
    return bytes <= buffer->size ? buffer->data : nullptr;
}

// Keeps only the fact that a warning came and drops its text, which the module exports as
// MSG_PAYLOAD_WARNING. Writing an int on the caller's stack needs no GIL.
void record_warning(void *context, const char *) {
    *static_cast<int *>(context) = 1;
}

} // namespace

// Cancel check: runs Python's pending signal handlers. An exception they raise stays set
// in this thread until the call has returned.
int check_signals(void *context) {
    // The core runs with the GIL released, and PyErr_CheckSignals may only be called while holding
    // it. The guard gives it up again on either return, before the core goes on.
    nb::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return 0;
    *static_cast<int *>(context) = 1;
    // The nonzero result asks the core to stop, while the flag set above tells the wrapper that a
    // Python exception is waiting, which the core's failure code alone would not show.
    return 1;
}

// The exception that a signal handler raised (and clears it), or None.
nb::object take_exception() {
    // Must be called with the GIL held, since it reads and clears this thread's error state.
    if (!PyErr_Occurred()) return nb::none();
#if PY_VERSION_HEX >= 0x030C0000
    // From Python 3.12 on the error state is a single exception object, returned as a new
    // reference that steal takes over without another increment.
    return nb::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    // Older versions hand out three owned references. Normalizing turns value into a real
    // exception instance, and the traceback is then attached to it, because only value is
    // returned. The references to type and traceback are dropped here, and steal takes over the
    // one to value.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return nb::steal(value);
#endif
}

// A failed core call: (text, identity name) from its status, or None. (The binding's own
// refusals are plain texts.)
nb::object failure_text(int failed, const quill::Status &status) {
    if (!failed) return nb::none();
    return nb::make_tuple(nb::str(status.text), nb::str(quill::error_name(status.code)));
}

namespace {

// Sizes were checked by the caller: every count fits an int32_t.
nb::tuple embed_with(const uint8_t *cover, size_t n, const uint8_t *message, size_t m,
                     const void *prices, size_t price_count, quill::PriceClass price_class,
                     int32_t h, std::optional<BitsOut> &stego, bool interruptible,
                     uint64_t max_memory, std::optional<uint64_t> tie_seed) {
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
    call.balance_ties = tie_seed ? 1 : 0;
    call.tie_seed = tie_seed ? *tie_seed : 0;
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

// Only a caller of these private calls other than the package could see these: the
// Python layer sizes every array and copies one that is not aligned for its type, which
// the core reads through typed pointers.
const char *const MSG_BUFFER_SIZE = "The arrays passed have mismatched sizes.";
const char *const MSG_BUFFER_ALIGNMENT = "The arrays passed are not aligned for their type.";

// True if at least one array starts at an address that is not a multiple of its element's
// alignment. A double array at 0x1004 gives 4 modulo 8 and is reported, where doubles align to 8
// bytes. Byte arrays have alignment 1 and could never fail, so callers leave them out.
template <typename... Arrays> bool misaligned(const Arrays &...arrays) {
    return ((reinterpret_cast<uintptr_t>(arrays.data()) %
                 alignof(std::remove_pointer_t<decltype(arrays.data())>) !=
             0) ||
            ...);
}

nb::tuple embed_real(Bits cover, Bits message, RealPrices prices, int32_t h,
                     std::optional<BitsOut> stego, bool interruptible, uint64_t max_memory,
                     std::optional<uint64_t> tie_seed) {
    if (misaligned(prices))
        return nb::make_tuple(0.0, nb::str(MSG_BUFFER_ALIGNMENT), false, nb::none());
    return embed_with(cover.data(), cover.size(), message.data(), message.size(), prices.data(),
                      prices.size(), quill::PRICES_REAL, h, stego, interruptible, max_memory,
                      tie_seed);
}

nb::tuple embed_byte(Bits cover, Bits message, Bits prices, int32_t h, std::optional<BitsOut> stego,
                     bool interruptible, uint64_t max_memory, std::optional<uint64_t> tie_seed) {
    return embed_with(cover.data(), cover.size(), message.data(), message.size(), prices.data(),
                      prices.size(), quill::PRICES_BYTE, h, stego, interruptible, max_memory,
                      tie_seed);
}

// The length m is not compared with the message array here. The limit is kept by hand_out, which
// returns null if the core asks for more bytes than the array holds. No cancel check is set, so
// the result is the failure text alone, with no place for an exception.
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

// The +-1 embedder, its simulator, bounds and HILL prices. Covers come as int64 values with
// the range of the caller's dtype; every result buffer is allocated by the Python layer.
using Values = nb::ndarray<const int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using ValuesOut = nb::ndarray<int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Pixels = nb::ndarray<const uint8_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using PricesOut = nb::ndarray<double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

nb::tuple embed_ternary(Values cover, Bits message, RealPrices plus, RealPrices minus,
                        int64_t lower, int64_t upper, int32_t h, bool keyed, uint64_t seed,
                        bool distortion_limited, double target, ValuesOut stego, bool interruptible,
                        uint64_t max_memory) {
    // The Python layer sizes every array; a mismatch would read or write out of bounds.
    if (plus.size() != cover.size() || minus.size() != cover.size() || stego.size() != cover.size())
        return nb::make_tuple(nb::str(MSG_BUFFER_SIZE), 0.0, 0.0, 0.0, 0, 0, 0, 0, nb::none());
    // The message is left out because it holds bytes. Both early results need the same nine places
    // as the final tuple, in the same order.
    if (misaligned(cover, plus, minus, stego))
        return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), 0.0, 0.0, 0.0, 0, 0, 0, 0, nb::none());
    // Zeroing the whole struct leaves cancel null and gives every field not assigned below a
    // defined value.
    quill::TernaryCall call = {};
    call.cover = cover.data();
    // The core counts in int32_t, so the caller must keep the number of elements within INT32_MAX
    // for this cast to preserve it.
    call.n = int32_t(cover.size());
    call.message = message.data();
    call.m = int32_t(message.size());
    call.prices_plus = plus.data();
    call.prices_minus = minus.data();
    call.lower = lower;
    call.upper = upper;
    call.h = h;
    call.order.keyed = keyed ? 1 : 0;
    call.order.seed = seed;
    // The limit flag and its target are passed as a pair: the flag states whether the call is
    // distortion limited, and the target is handed over in either case.
    call.distortion_limited = distortion_limited ? 1 : 0;
    call.distortion_target = target;
    int signalled = 0;
    if (interruptible) {
        call.cancel = check_signals;
        call.cancel_context = &signalled;
    }
    call.max_memory = max_memory;
    // Zeroed so that the tuple below is built from defined numbers even if the core fails before
    // it fills the result.
    quill::TernaryResult r = {};
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        // The stego pointer goes straight to the core, without the hand_out callback of the binary
        // embedder. No later size check protects the buffer, which is why its length had to equal
        // the cover's above.
        failed = quill::embed_ternary(&call, stego.data(), &r, &status);
    }
    nb::object raised = signalled ? take_exception() : nb::none();
    return nb::make_tuple(failure_text(failed, status), r.distortion, r.expected_distortion,
                          r.lambda, r.layers[0], r.layers[1], r.embedded, r.changes, raised);
}

nb::object extract_ternary(Values stego, int32_t m1, int32_t m2, int32_t h, bool keyed,
                           uint64_t seed, BitsOut message) {
    // The sum is taken in 64 bits, since two large int32_t counts could overflow. With m1 = 30 and
    // m2 = 20, a message array of 49 bytes is refused and one of 50 passes. A larger array is
    // accepted too. A negative count skips this test and reaches the core unchanged.
    if (m1 >= 0 && m2 >= 0 && int64_t(m1) + int64_t(m2) > int64_t(message.size()))
        return nb::str(MSG_BUFFER_SIZE);
    if (misaligned(stego)) return nb::str(MSG_BUFFER_ALIGNMENT);
    const int32_t layers[2] = {m1, m2};
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        // The order is given by keyed and seed, the same pair that embed_ternary puts into its
        // call, so both sides can be handed matching values.
        failed = quill::extract_ternary(stego.data(), int32_t(stego.size()), layers, h,
                                        quill::ElementOrder{keyed ? 1 : 0, seed}, message.data(),
                                        &status);
    }
    return failure_text(failed, status);
}

nb::tuple simulate_ternary(Values cover, RealPrices plus, RealPrices minus, int64_t lower,
                           int64_t upper, double m, uint64_t seed, ValuesOut stego) {
    if (plus.size() != cover.size() || minus.size() != cover.size() || stego.size() != cover.size())
        return nb::make_tuple(nb::str(MSG_BUFFER_SIZE), 0.0, 0.0, 0.0, 0);
    if (misaligned(cover, plus, minus, stego))
        return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), 0.0, 0.0, 0.0, 0);
    quill::SimulateResult r = {};
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        failed =
            quill::simulate_ternary(cover.data(), int32_t(cover.size()), plus.data(), minus.data(),
                                    lower, upper, m, seed, stego.data(), &r, &status);
    }
    return nb::make_tuple(failure_text(failed, status), r.distortion, r.expected_distortion,
                          r.lambda, r.changes);
}

nb::tuple ternary_bound(RealPrices plus, RealPrices minus, double m) {
    // Only the length of plus is passed on, so a shorter minus would be read past its end.
    if (plus.size() != minus.size()) return nb::make_tuple(nb::str(MSG_BUFFER_SIZE), 0.0);
    if (misaligned(plus, minus)) return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), 0.0);
    double distortion = 0.0;
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        failed = quill::ternary_bound(plus.data(), minus.data(), int32_t(plus.size()), m,
                                      &distortion, &status);
    }
    return nb::make_tuple(failure_text(failed, status), distortion);
}

nb::tuple binary_bound(RealPrices prices, double m) {
    // With a single array there are no lengths to compare, so alignment is the only condition
    // tested before the core reads it.
    if (misaligned(prices)) return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), 0.0);
    double distortion = 0.0;
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        failed =
            quill::binary_bound(prices.data(), int32_t(prices.size()), m, &distortion, &status);
    }
    return nb::make_tuple(failure_text(failed, status), distortion);
}

nb::object hill(Pixels pixels, PricesOut rho) {
    // Shapes are compared axis by axis, not by element count: a 2 x 6 price plane has as many
    // elements as a 3 x 4 picture but is still refused.
    if (rho.shape(0) != pixels.shape(0) || rho.shape(1) != pixels.shape(1))
        return nb::str(MSG_BUFFER_SIZE);
    if (misaligned(rho)) return nb::str(MSG_BUFFER_ALIGNMENT);
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        // Fills one price plane for both directions and sets no cancel check, whereas picture_cost
        // with name 0 fills separate plus and minus planes and can be interrupted.
        failed = quill::hill_prices(pixels.data(), int32_t(pixels.shape(0)),
                                    int32_t(pixels.shape(1)), rho.data(), &status);
    }
    return failure_text(failed, status);
}

// The cost functions. Pictures come as (rows, cols) uint8 planes, JPEG coefficients as
// (blocks_y, blocks_x, 8, 8) int16 blocks with an (8, 8) uint16 table; the Python layer
// checks the values and allocates the price planes of the same shape.
using Blocks = nb::ndarray<const int16_t, nb::ndim<4>, nb::c_contig, nb::device::cpu>;
using BlocksOut = nb::ndarray<int16_t, nb::ndim<4>, nb::c_contig, nb::device::cpu>;
using BlockPrices = nb::ndarray<double, nb::ndim<4>, nb::c_contig, nb::device::cpu>;
using Table = nb::ndarray<const uint16_t, nb::shape<8, 8>, nb::c_contig, nb::device::cpu>;

// Runs one cost call with the GIL released: (failure, raised).
template <class Run> nb::tuple run_cost(bool interruptible, Run run) {
    // The empty initializer leaves cancel null, which is what a call that is not interruptible
    // passes on.
    quill::CostCall call{};
    int signalled = 0;
    if (interruptible) {
        call.cancel = check_signals;
        call.cancel_context = &signalled;
    }
    quill::Status status;
    int failed;
    {
        nb::gil_scoped_release release;
        // run is called without the GIL, so it must not create or touch Python objects. For this
        // reason the callers copy data pointers and dimensions into locals first and let their
        // lambdas use only those.
        failed = run(&call, &status);
    }
    // As in embed_with, the exception is fetched only after the GIL is held again, and only if
    // check_signals set the flag.
    nb::object raised = signalled ? take_exception() : nb::none();
    return nb::make_tuple(failure_text(failed, status), raised);
}

// Both price planes must match the picture on each axis, because the core is given the picture's
// dimensions alone and writes both planes by them.
bool same_plane(const Pixels &pixels, const PricesOut &plus, const PricesOut &minus) {
    for (size_t d = 0; d < 2; d++)
        if (plus.shape(d) != pixels.shape(d) || minus.shape(d) != pixels.shape(d)) return false;
    return true;
}

bool same_blocks(const Blocks &c, const BlockPrices &plus, const BlockPrices &minus) {
    // The array type fixes only the number of dimensions, so the 8 x 8 block shape has to be
    // tested at run time. The table carries that shape in its type and needs no such test.
    if (c.shape(2) != 8 || c.shape(3) != 8) return false;
    for (size_t d = 0; d < 4; d++)
        if (plus.shape(d) != c.shape(d) || minus.shape(d) != c.shape(d)) return false;
    return true;
}

// Has the two places of a run_cost result, failure and raised, so a refused call is unpacked like
// a completed one.
nb::tuple buffer_mismatch() {
    return nb::make_tuple(nb::str(MSG_BUFFER_SIZE), nb::none());
}

// The cost of `name` (a row of the core's table) of the picture domain; `option` is the
// row's option, its default already filled in by the caller.
nb::tuple picture_cost(const char *name, Pixels pixels, double option, PricesOut plus,
                       PricesOut minus, bool interruptible) {
    const int32_t cost = quill::find_cost(name);
    if (!same_plane(pixels, plus, minus) || cost < 0 ||
        quill::cost_entry(cost)->domain != quill::COST_PICTURE)
        return buffer_mismatch();
    if (misaligned(plus, minus)) return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), nb::none());
    quill::CostInput in{};
    in.pixels = pixels.data();
    in.rows = int32_t(pixels.shape(0));
    in.cols = int32_t(pixels.shape(1));
    in.option = option;
    double *p = plus.data();
    double *q = minus.data();
    return run_cost(interruptible, [&](const quill::CostCall *call, quill::Status *status) {
        return quill::run_cost(cost, &in, p, q, call, status);
    });
}

// The cost of `name` of the JPEG domain.
nb::tuple jpeg_cost(const char *name, Blocks coefficients, Table table, double option,
                    BlockPrices plus, BlockPrices minus, bool interruptible) {
    const int32_t cost = quill::find_cost(name);
    if (!same_blocks(coefficients, plus, minus) || cost < 0 ||
        quill::cost_entry(cost)->domain != quill::COST_JPEG)
        return buffer_mismatch();
    if (misaligned(coefficients, table, plus, minus))
        return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), nb::none());
    quill::CostInput in{};
    in.coefficients = coefficients.data();
    in.blocks_y = int32_t(coefficients.shape(0));
    in.blocks_x = int32_t(coefficients.shape(1));
    in.table = table.data();
    in.option = option;
    double *p = plus.data();
    double *q = minus.data();
    return run_cost(interruptible, [&](const quill::CostCall *call, quill::Status *status) {
        return quill::run_cost(cost, &in, p, q, call, status);
    });
}

// The cost of `name` of the precover domain: the cover coefficients and their prices.
nb::tuple precover_cost(const char *name, Pixels precover, Table table, double option,
                        BlocksOut coefficients, BlockPrices plus, BlockPrices minus,
                        bool interruptible) {
    const int32_t cost = quill::find_cost(name);
    if (cost < 0 || quill::cost_entry(cost)->domain != quill::COST_PRECOVER)
        return buffer_mismatch();
    const size_t by = (precover.shape(0) + 7) / 8;
    const size_t bx = (precover.shape(1) + 7) / 8;
    const size_t want[4] = {by, bx, 8, 8};
    for (size_t d = 0; d < 4; d++)
        if (coefficients.shape(d) != want[d] || plus.shape(d) != want[d] ||
            minus.shape(d) != want[d])
            return buffer_mismatch();
    if (misaligned(table, coefficients, plus, minus))
        return nb::make_tuple(nb::str(MSG_BUFFER_ALIGNMENT), nb::none());
    quill::CostInput in{};
    in.pixels = precover.data();
    in.rows = int32_t(precover.shape(0));
    in.cols = int32_t(precover.shape(1));
    in.table = table.data();
    in.cover = coefficients.data();
    in.option = option;
    double *p = plus.data();
    double *q = minus.data();
    return run_cost(interruptible, [&](const quill::CostCall *call, quill::Status *status) {
        return quill::run_cost(cost, &in, p, q, call, status);
    });
}

// The core's table of costs: (name, domain, option or None, default, outputs, file code)
// per row, the domain as "picture", "jpeg" or "precover".
nb::list cost_table() {
    static const char *const DOMAINS[] = {"picture", "jpeg", "precover"};
    nb::list rows;
    for (int32_t i = 0; i < quill::cost_count(); i++) {
        const quill::CostEntry *e = quill::cost_entry(i);
        nb::object option = e->option ? nb::object(nb::str(e->option)) : nb::none();
        rows.append(nb::make_tuple(e->name, DOMAINS[e->domain], option, e->option_default,
                                   e->outputs, e->file_code));
    }
    return rows;
}

int64_t nzac(Blocks coefficients) {
    // Reports a wrong shape or alignment as -1, which no count can equal. The binding runs this
    // function without the GIL, so it could not build a Python failure text here.
    if (coefficients.shape(2) != 8 || coefficients.shape(3) != 8 || misaligned(coefficients))
        return -1;
    return quill::nzac(coefficients.data(), int32_t(coefficients.shape(0)),
                       int32_t(coefficients.shape(1)));
}

} // namespace

NB_MODULE(_quill, mod) {
    mod.doc() = "Core calls of quill; use the functions of the quill package instead.";
    mod.def("release_cached_memory", &quill::release_cached_memory,
            nb::call_guard<nb::gil_scoped_release>());
    mod.def("forms_in_use", &quill::forms_in_use);
    mod.def("forms_available", &quill::forms_available);
    mod.def(
        "embed_real", &embed_real, nb::arg("cover").noconvert(), nb::arg("message").noconvert(),
        nb::arg("prices").noconvert(), nb::arg("h"), nb::arg("stego").noconvert().none(),
        nb::arg("interruptible"), nb::arg("max_memory") = 0, nb::arg("tie_seed") = nb::none(),
        "embed_real(cover, message, prices, h, stego, interruptible, max_memory=0, tie_seed=None) "
        "-> (cost, "
        "failure, warned, raised)");
    mod.def(
        "embed_byte", &embed_byte, nb::arg("cover").noconvert(), nb::arg("message").noconvert(),
        nb::arg("prices").noconvert(), nb::arg("h"), nb::arg("stego").noconvert().none(),
        nb::arg("interruptible"), nb::arg("max_memory") = 0, nb::arg("tie_seed") = nb::none(),
        "embed_byte(cover, message, prices, h, stego, interruptible, max_memory=0, tie_seed=None) "
        "-> (cost, "
        "failure, warned, raised)");
    mod.def("extract", &extract, nb::arg("stego").noconvert(), nb::arg("m"), nb::arg("h"),
            nb::arg("message").noconvert(), "extract(stego, m, h, message) -> failure");

    // The texts that the Python layer reports itself, kept in one place with the core's.
    mod.attr("MSG_COVER_TOO_LONG") = quill::MSG_COVER_TOO_LONG;
    mod.attr("MSG_MESSAGE_TOO_LONG") = quill::MSG_MESSAGE_TOO_LONG;
    mod.attr("MSG_STEGO_TOO_LONG") = quill::MSG_STEGO_TOO_LONG;
    mod.attr("MSG_PAYLOAD_WARNING") = quill::MSG_PAYLOAD_WARNING;

    mod.def("embed_ternary", &embed_ternary, nb::arg("cover").noconvert(),
            nb::arg("message").noconvert(), nb::arg("plus").noconvert(),
            nb::arg("minus").noconvert(), nb::arg("lower"), nb::arg("upper"), nb::arg("h"),
            nb::arg("keyed"), nb::arg("seed"), nb::arg("distortion_limited"), nb::arg("target"),
            nb::arg("stego").noconvert(), nb::arg("interruptible"), nb::arg("max_memory") = 0,
            "embed_ternary(...) -> (failure, distortion, expected, lambda, m1, m2, embedded, "
            "changes, raised)");
    mod.def("extract_ternary", &extract_ternary, nb::arg("stego").noconvert(), nb::arg("m1"),
            nb::arg("m2"), nb::arg("h"), nb::arg("keyed"), nb::arg("seed"),
            nb::arg("message").noconvert(), "extract_ternary(...) -> failure");
    mod.def("simulate_ternary", &simulate_ternary, nb::arg("cover").noconvert(),
            nb::arg("plus").noconvert(), nb::arg("minus").noconvert(), nb::arg("lower"),
            nb::arg("upper"), nb::arg("m"), nb::arg("seed"), nb::arg("stego").noconvert(),
            "simulate_ternary(...) -> (failure, distortion, expected, lambda, changes)");
    mod.def("ternary_bound", &ternary_bound, nb::arg("plus").noconvert(),
            nb::arg("minus").noconvert(), nb::arg("m"), "ternary_bound(...) -> (failure, d)");
    mod.def("binary_bound", &binary_bound, nb::arg("prices").noconvert(), nb::arg("m"),
            "binary_bound(...) -> (failure, d)");
    mod.def("hill", &hill, nb::arg("pixels").noconvert(), nb::arg("rho").noconvert(),
            "hill(pixels, rho) -> failure");
    mod.attr("MSG_COVER_OUT_OF_BOUNDS") = quill::MSG_COVER_OUT_OF_BOUNDS;
    mod.attr("MSG_DISTORTION_TARGET") = quill::MSG_DISTORTION_TARGET;
    mod.attr("MSG_PAYLOAD_VALUE") = quill::MSG_PAYLOAD_VALUE;
    mod.attr("MSG_LAYERS_VALUE") = quill::MSG_LAYERS_VALUE;
    mod.attr("MSG_SIGMA") = quill::MSG_SIGMA;
    mod.attr("MSG_COEFFICIENT_SHAPE") = quill::MSG_COEFFICIENT_SHAPE;
    mod.attr("MSG_TABLE_SHAPE") = quill::MSG_TABLE_SHAPE;
    mod.attr("MSG_TABLE_VALUE") = quill::MSG_TABLE_VALUE;
    mod.attr("MSG_PRECOVER_SHAPE") = quill::MSG_PRECOVER_SHAPE;
    mod.def("cost_table", &cost_table,
            "cost_table() -> [(name, domain, option, default, "
            "outputs, file_code), ...]");
    mod.def("picture_cost", &picture_cost, nb::arg("name"), nb::arg("pixels").noconvert(),
            nb::arg("option"), nb::arg("plus").noconvert(), nb::arg("minus").noconvert(),
            nb::arg("interruptible"), "picture_cost(...) -> (failure, raised)");
    mod.def("jpeg_cost", &jpeg_cost, nb::arg("name"), nb::arg("coefficients").noconvert(),
            nb::arg("table").noconvert(), nb::arg("option"), nb::arg("plus").noconvert(),
            nb::arg("minus").noconvert(), nb::arg("interruptible"),
            "jpeg_cost(...) -> (failure, raised)");
    mod.def("precover_cost", &precover_cost, nb::arg("name"), nb::arg("precover").noconvert(),
            nb::arg("table").noconvert(), nb::arg("option"), nb::arg("coefficients").noconvert(),
            nb::arg("plus").noconvert(), nb::arg("minus").noconvert(), nb::arg("interruptible"),
            "precover_cost(...) -> (failure, raised)");
    bind_features(mod);
    mod.def("nzac", &nzac, nb::arg("coefficients").noconvert(),
            nb::call_guard<nb::gil_scoped_release>(), "nzac(coefficients) -> count");
}
