// Callers' code that fails, throws or cancels leaves nothing allocated: the heap is
// counted (heap_track, beside this file) around calls whose stego provider, warning sink, extract
// provider or cancel check fails in each way a host's can, and around the JPEG costs.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "heap_track.h"
#include "quill/costs.h"
#include "quill/embed.h"
#include "quill/extract.h"

using namespace quill;

namespace {

enum Behaviour { WORKS, RETURNS_NULL, THROWS };

struct Hooks {
    Behaviour stego = WORKS;
    Behaviour warning = WORKS;
    int cancel_after = -1; // polls answered 0 before the first 1; -1: never cancels
    int polls = 0;
    std::vector<uint8_t> out;
};

uint8_t *provide(void *context, int64_t bytes) {
    Hooks *hooks = static_cast<Hooks *>(context);
    if (hooks->stego == THROWS) throw std::bad_alloc();
    if (hooks->stego == RETURNS_NULL) return nullptr;
    hooks->out.assign(size_t(bytes), 0);
    return hooks->out.data();
}

void warn(void *context, const char *) {
    if (static_cast<Hooks *>(context)->warning == THROWS) throw std::runtime_error("sink");
}

int cancel(void *context) {
    Hooks *hooks = static_cast<Hooks *>(context);
    return hooks->cancel_after >= 0 && hooks->polls++ >= hooks->cancel_after;
}

struct Outcome {
    int rc = -1;
    std::string text;
    bool threw = false;
    int64_t held = -1; // heap bytes left behind, with the kept path stores given back
    int64_t kept = -1; // heap bytes left behind before that
    int64_t peak = -1;
};

// n elements, m = 3n/5 bits (so that the payload warning is sent) at height h.
Outcome embed_with(Hooks *hooks, int32_t n, int32_t h, bool byte_prices) {
    std::mt19937 rng(uint32_t(n + h));
    const size_t count = static_cast<size_t>(n);
    std::vector<uint8_t> cover(count), message(count * 3 / 5), bytes(count);
    std::vector<double> reals(count);
    for (auto &c : cover) c = uint8_t(rng() & 1);
    for (auto &b : message) b = uint8_t(rng() & 1);
    for (size_t k = 0; k < bytes.size(); k++) reals[k] = bytes[k] = uint8_t(1 + rng() % 9);
    hooks->out.reserve(size_t(n)); // allocated before the measurement opens
    EmbedCall call{};
    call.cover = cover.data();
    call.n = n;
    call.message = message.data();
    call.m = int32_t(message.size());
    call.prices = byte_prices ? static_cast<const void *>(bytes.data()) : reals.data();
    call.price_count = n;
    call.price_class = byte_prices ? PRICES_BYTE : PRICES_REAL;
    call.h = h;
    call.warning = warn;
    call.warning_context = hooks;
    call.stego = provide;
    call.stego_context = hooks;
    call.cancel = cancel;
    call.cancel_context = hooks;
    Outcome o;
    Status st;
    double cost = 0;
    release_cached_memory(); // so that the call maps its own path store
    heap_track_begin();
    try {
        o.rc = embed_message(&call, &cost, &st);
    } catch (const std::exception &) {
        o.threw = true;
    }
    o.kept = heap_track_held();
    release_cached_memory();
    o.held = heap_track_held();
    o.peak = heap_track_end();
    if (o.rc >= 0) o.text = o.rc ? st.text : "";
    return o;
}

TEST(Leaks, FailingCallbacksOfTheEmbedderLeaveNothing) {
    // n = 20000 at h = 14: a path store of 40 MB and 64 KB of state costs.
    const int32_t n = 20000, h = 14;
    const int64_t path_bytes = 4 * (int64_t(1) << (h - 5)) * n;
    struct Case {
        const char *what;
        Behaviour stego, warning;
        int cancel_after;
        int rc; // -1: the exception comes through
        const char *text;
        bool big; // the path store was allocated (and freed)
    } cases[] = {
        {"works", WORKS, WORKS, -1, 0, "", true},
        {"stego provider throws", THROWS, WORKS, -1, -1, "", false},
        {"stego provider returns null", RETURNS_NULL, WORKS, -1, 1,
         "Not enough memory (20000 byte array could not be allocated).\n", false},
        {"warning sink throws", WORKS, THROWS, -1, -1, "", true},
        {"cancelled at the first poll", WORKS, WORKS, 0, 1, MSG_INTERRUPTED, true},
        {"cancelled at the third poll", WORKS, WORKS, 2, 1, MSG_INTERRUPTED, true},
        // a failed call sends no warning: the sink that would throw is not called
        {"cancelled, with a sink that throws", WORKS, THROWS, 0, 1, MSG_INTERRUPTED, true},
    };
    for (bool byte_prices : {false, true}) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + (byte_prices ? " (byte)" : " (real)");
            Hooks hooks;
            hooks.stego = c.stego;
            hooks.warning = c.warning;
            hooks.cancel_after = c.cancel_after;
            const Outcome o = embed_with(&hooks, n, h, byte_prices);
            EXPECT_EQ(o.held, 0) << what;
            // Nothing but the path store may be kept for the next call.
            if (o.kept != 0) {
                EXPECT_TRUE(c.big) << what;
                EXPECT_GE(o.kept, path_bytes) << what;
                EXPECT_LT(o.kept, path_bytes + (int64_t(4) << 20)) << what;
            }
            EXPECT_EQ(o.threw, c.rc == -1) << what;
            if (c.rc >= 0) {
                EXPECT_EQ(o.rc, c.rc) << what;
                EXPECT_EQ(o.text, c.text) << what;
            }
            if (c.big) {
                EXPECT_GE(o.peak, path_bytes) << what;
            } else {
                EXPECT_LT(o.peak, path_bytes / 100) << what; // nothing large was made
            }
            if (c.cancel_after >= 0) {
                EXPECT_EQ(hooks.polls, c.cancel_after + 1) << what;
            }
        }
    }
}

uint8_t *throwing_output(void *, int64_t) {
    throw std::bad_alloc();
}

uint8_t *null_output(void *, int64_t) {
    return nullptr;
}

TEST(Leaks, FailingExtractProviderLeavesNothing) {
    // m = 100000 bits at width 3 and h = 31: both submatrices are generated.
    const int32_t n = 300000, m = 100000;
    std::vector<uint8_t> stego(size_t(n), 1);
    for (OutputProvider output : {throwing_output, null_output}) {
        Status st;
        int rc = -1;
        heap_track_begin();
        try {
            rc = extract_message(stego.data(), n, m, 31, output, nullptr, &st);
        } catch (const std::bad_alloc &) {
            rc = -1;
        }
        const int64_t held = heap_track_held();
        heap_track_end();
        EXPECT_EQ(held, 0);
        EXPECT_EQ(rc, output == null_output ? 1 : -1);
        if (rc == 1) {
            EXPECT_STREQ(st.text,
                         "Not enough memory (100000 byte array could not be allocated).\n");
        }
    }
}

// Each JPEG cost on a 64 x 48 picture (48 blocks), and how it ends: the bytes it held at
// most and left behind.
struct CostOutcome {
    int rc;
    int64_t held, peak;
};

CostOutcome jpeg_cost_with(int which, Hooks *hooks, uint64_t budget) {
    const int32_t by = 8, bx = 6, n = 64 * by * bx;
    std::mt19937 rng(7);
    std::vector<uint8_t> precover(static_cast<size_t>(n));
    for (auto &p : precover) p = uint8_t(rng() % 256);
    std::vector<int16_t> c(static_cast<size_t>(n));
    for (auto &x : c) x = int16_t(int(rng() % 21) - 10);
    std::vector<uint16_t> table(64, 12);
    std::vector<double> plus(static_cast<size_t>(n)), minus(static_cast<size_t>(n));
    CostCall call{};
    call.cancel = cancel;
    call.cancel_context = hooks;
    call.max_memory = budget;
    Status st;
    CostOutcome o;
    heap_track_begin();
    if (which == 0)
        o.rc = j_uniward(c.data(), by, bx, table.data(), 1.0 / 64, plus.data(), minus.data(), &call,
                         &st);
    else if (which == 1)
        o.rc = uerd(c.data(), by, bx, table.data(), plus.data(), minus.data(), &call, &st);
    else
        o.rc = si_uniward(precover.data(), 8 * by, 8 * bx, table.data(), c.data(), plus.data(),
                          minus.data(), &call, &st);
    o.held = heap_track_held();
    o.peak = heap_track_end();
    return o;
}

TEST(Leaks, JpegCostsLeaveNothingAndKeepToTheirHeap) {
    const int64_t n = 64 * 8 * 6, lines = 64 + 48;
    // What each may hold: J-UNIWARD 32 bytes per coefficient and SI-UNIWARD 64 per pixel of
    // the picture with its zero margins (8 rows above and below, 8 to 16 columns each side;
    // pictures of doubles), both about 2.6 KB per row and column (the filters' bands, the
    // patterns) and a few KB more; UERD a double per block and its ring.
    const int64_t padded = (64 + 16) * (48 + 24);
    const int64_t bounds[3] = {32 * n + 2600 * lines + 4096, 8 * 10 * 8 + 64,
                               64 * padded + 2600 * lines + 4096};
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(which);
        for (int cancel_after : {-1, 0, 3}) {
            Hooks hooks;
            hooks.cancel_after = cancel_after;
            const CostOutcome o = jpeg_cost_with(which, &hooks, 0);
            EXPECT_EQ(o.rc, cancel_after < 0 ? 0 : 1) << cancel_after;
            EXPECT_EQ(o.held, 0);
            EXPECT_LE(o.peak, bounds[which]);
            EXPECT_GT(o.peak, 0);
        }
        Hooks hooks;
        const CostOutcome refused = jpeg_cost_with(which, &hooks, 64);
        EXPECT_EQ(refused.rc, 1);
        EXPECT_EQ(refused.held, 0);
    }
}

} // namespace
