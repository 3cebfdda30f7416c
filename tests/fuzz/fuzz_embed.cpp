// Fuzzes embed_message on arbitrary n, m, h, prices of both classes, covers and messages.
//
// Input: one byte for h, two for n (below 41 unless the top bit is set), three for m, one of flags
// (price class, price count), then per cover element its cover byte and its price (see decode_real
// / decode_byte), then the message bytes; every field reads as zero past the end.
//
// Checks: the checks fail exactly when they must, with the documented text, and a pass
// fails only with its own text; on success the stego vector reads back as the message, the
// cost is the total price of the changed elements, +Inf elements are unchanged, and small
// cases match an exhaustive search; byte prices that cannot saturate give the real pass's
// result; the warning comes iff n < 2m once the call got that far; every form of the pass,
// with and without the stego vector, gives the scalar form's result, and so does the bounded
// mode.
// Negative prices whose single-precision sums can reach -Inf may fail with their own text.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "forms.h"
#include "fuzz_input.h"
#include "quill/embed.h"
#include "quill/extract.h"
#include "quill/messages.h"
#include "reference.h"

using namespace quill;
using namespace quill_fuzz;

namespace {

struct Call {
    int32_t h, n, m;
    std::vector<uint8_t> cover;   // n bytes
    std::vector<uint8_t> message; // m bytes (none when m < 0)
    PriceClass price_class;
    std::vector<double> real;  // price_count elements when the class is real
    std::vector<uint8_t> byte; // price_count elements when the class is byte
    int64_t price_count;
};

struct Run {
    int rc;
    double cost;
    Status status;
    std::vector<uint8_t> stego;
    int stego_asked;
    int64_t stego_bytes;
    int warnings;
    int other_warnings;
};

uint8_t *provide_stego(void *context, int64_t bytes) {
    Run *r = static_cast<Run *>(context);
    r->stego_asked++;
    r->stego_bytes = bytes;
    r->stego.assign(size_t(bytes), 0xAA); // exactly n bytes; 0xAA marks unwritten ones
    return r->stego.data();
}

void record_warning(void *context, const char *text) {
    Run *r = static_cast<Run *>(context);
    if (same_text(text, MSG_PAYLOAD_WARNING))
        r->warnings++;
    else
        r->other_warnings++;
}

Run embed_run(const Call &c, PassForm form, bool want_stego, uint64_t max_memory = 0) {
    Run r = {0, -1.0, {}, {}, 0, -1, 0, 0};
    EmbedCall call{};
    call.cover = c.cover.data();
    call.n = c.n;
    call.message = c.message.data();
    call.m = c.m;
    call.prices = c.price_class == PRICES_REAL ? static_cast<const void *>(c.real.data())
                                               : static_cast<const void *>(c.byte.data());
    call.price_count = c.price_count;
    call.price_class = c.price_class;
    call.h = c.h;
    call.warning = record_warning;
    call.warning_context = &r;
    call.stego = want_stego ? provide_stego : nullptr;
    call.stego_context = &r;
    call.max_memory = max_memory;
    r.rc = embed_message_form(&call, form, &r.cost, &r.status);
    return r;
}

const int32_t ODD_HEIGHTS[] = {0, -1, -31, 32, 33, INT32_MIN, INT32_MAX, 1000};

int32_t decode_height(FuzzInput *in) {
    const uint8_t b = take_u8(in);
    if (b < 240) return 1 + b % 12;
    return ODD_HEIGHTS[(b - 240) % (sizeof ODD_HEIGHTS / sizeof ODD_HEIGHTS[0])];
}

int32_t decode_length(FuzzInput *in, int32_t n) {
    const uint8_t mode = take_u8(in);
    const uint16_t v = take_u16(in);
    if (mode < 4) return mode == 0 ? INT32_MIN : -1 - int32_t(v % 100);
    // Short messages often, to reach m < h where every block is cut.
    if (mode < 96) return int32_t(v % uint32_t(n + 3 < 20 ? n + 3 : 20));
    return int32_t(v % uint32_t(n + 3)); // up to n + 2, past the n < m check
}

// Values at the edges of single precision, zeros, tiny and negative prices.
const double SPECIAL_PRICES[16] = {INFINITY, INFINITY, 1e39, 3.5e38, double(FLT_MAX), 1e38,
                                   1e-40,    1e-46,    -0.0, 5e-324, DBL_MAX,         -1.5,
                                   -0.25,    -100.0,   0.1,  0.7};
// Prices that the entry rejects: NaN of both signs, -Inf, values whose float is -Inf.
const double REJECTED_PRICES[8] = {NAN, -NAN, -INFINITY, -1e39, -DBL_MAX, -3.5e38, NAN, NAN};

double bits_to_double(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

double decode_real(FuzzInput *in) {
    const uint8_t tag = take_u8(in);
    switch (tag >> 4) {
    case 6:
    case 7:
        return (tag & 31) / 8.0 + take_u8(in) / 4096.0;
    case 8:
        return SPECIAL_PRICES[tag & 15];
    case 9:
        return -(tag & 15) / 2.0;
    case 10:
        if (tag & 8) return (tag & 7) * 1e30;
        if (tag == 0xA7) return bits_to_double(0x7FF0000000000001ull); // signalling NaN
        return REJECTED_PRICES[tag & 7];
    case 11:
        if (tag < 0xB4) return bits_to_double(take_u64(in)); // any double bit pattern
        {
            const uint64_t b = take_u64(in);
            float f;
            const uint32_t w = uint32_t(b);
            std::memcpy(&f, &w, sizeof f);
            return double(f); // any float bit pattern
        }
    case 12:
    case 13:
    case 14:
    case 15:
        return (tag & 63) * 0.1;
    default:
        return double(tag & 15);
    }
}

// Mostly small prices; 248 to 255 often, for the price limit at 254; any byte after 128.
uint8_t decode_byte(FuzzInput *in) {
    const uint8_t v = take_u8(in);
    if (v < 120) return uint8_t(v % 8);
    return v < 128 ? uint8_t(248 + (v - 120)) : take_u8(in);
}

Call decode(const uint8_t *data, size_t size) {
    FuzzInput in = {data, size, 0};
    Call c;
    c.h = decode_height(&in);
    // Short covers often: they run fast and reach the exhaustive search.
    const uint16_t n_field = take_u16(&in);
    c.n = int32_t(n_field & 0x8000 ? n_field % 301 : n_field % 41);
    c.m = decode_length(&in, c.n);
    const uint8_t flags = take_u8(&in);
    c.price_class = flags & 1 ? PRICES_BYTE : PRICES_REAL;
    switch ((flags >> 1) & 7) {
    case 0:
        c.price_count = c.n > 0 ? c.n - 1 : 0;
        break;
    case 1:
        c.price_count = 0;
        break;
    case 2:
        c.price_count = int64_t(c.n) + 5;
        break;
    default:
        c.price_count = c.n;
    }
    c.cover.resize(size_t(c.n));
    if (c.price_class == PRICES_REAL)
        c.real.assign(size_t(c.price_count), 1.0);
    else
        c.byte.assign(size_t(c.price_count), 1);
    for (int32_t k = 0; k < c.n; k++) {
        c.cover[size_t(k)] = take_u8(&in);
        if (c.price_class == PRICES_REAL) {
            const double p = decode_real(&in);
            if (k < c.price_count) c.real[size_t(k)] = p;
        } else {
            const uint8_t p = decode_byte(&in);
            if (k < c.price_count) c.byte[size_t(k)] = p;
        }
    }
    c.message.resize(size_t(c.m > 0 ? c.m : 0));
    for (auto &b : c.message) b = take_u8(&in);
    return c;
}

bool columns_exist(int32_t w, int32_t h) {
    if (w >= 2 && w <= 20 && h >= 7 && h <= 12) return true;
    return h >= 2 && uint64_t(w) <= (uint64_t(1) << (h - 2));
}

bool rejected(double p) {
    const float f = float(p);
    return std::isnan(f) || f == -INFINITY;
}

// The failure that the checks before the pass must give (nullptr: none); *planned is set
// when the call gets as far as comparing n with 2m.
const char *expected_check_failure(const Call &c, bool *planned) {
    *planned = false;
    if (c.h > 31) return MSG_HEIGHT_MAX;
    if (c.h < 1) return MSG_HEIGHT_MIN;
    if (c.price_count < c.n) return MSG_PRICE_LENGTH;
    if (c.price_class == PRICES_REAL)
        for (int32_t k = 0; k < c.n; k++)
            if (rejected(c.real[size_t(k)])) return MSG_PRICE_NAN;
    if (c.m < 0) return MSG_MESSAGE_TOO_LONG_FOR_COVER;
    if (c.m == 0) return nullptr;
    if (c.n < c.m) return MSG_MESSAGE_TOO_LONG_FOR_COVER;
    *planned = true;
    const int32_t w_lo = c.n / c.m, w_hi = c.n / c.m + (c.n % c.m != 0);
    if (!columns_exist(w_lo, c.h) || !columns_exist(w_hi, c.h)) return MSG_CANNOT_GENERATE;
    return nullptr;
}

std::vector<uint8_t> bits_of(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> b(v.size());
    for (size_t i = 0; i < v.size(); i++) b[i] = v[i] ? 1 : 0;
    return b;
}

uint8_t *provide_vector(void *context, int64_t bytes) {
    auto *v = static_cast<std::vector<uint8_t> *>(context);
    v->assign(size_t(bytes), 0xAA);
    return v->data();
}

bool same_result(const Run &a, const Run &b, bool compare_stego) {
    if (a.rc != b.rc || !same_text(a.status.text, b.status.text)) return false;
    if (a.warnings != b.warnings) return false;
    if (a.rc == 0 && !(a.cost == b.cost)) return false;
    return !compare_stego || a.stego == b.stego;
}

void check_success(const Call &c, const Run &r) {
    check(r.status.text[0] == '\0', "no text on success");
    check(r.stego_asked == 1, "stego asked for exactly once");
    check(r.stego_bytes == c.n, "stego asked for n bytes");
    for (uint8_t y : r.stego) check(y == 0 || y == 1, "stego bytes are 0 or 1");
    if (c.m == 0) {
        check(r.cost == 0.0, "no message costs nothing");
        check(r.stego == bits_of(c.cover), "no message leaves the cover as it is");
        return;
    }
    std::vector<uint8_t> read;
    Status st;
    check(extract_message(r.stego.data(), c.n, c.m, c.h, provide_vector, &read, &st) == 0,
          "the stego vector can be read back");
    check(read == bits_of(c.message), "the stego vector's syndrome is the message");
    if (c.price_class == PRICES_REAL) {
        check(std::isfinite(r.cost), "finite cost");
        check(r.cost == double(quill_test::changed_price(c.cover, r.stego, c.real)),
              "cost is the single-precision total of the changed prices");
        for (int32_t k = 0; k < c.n; k++)
            if (float(c.real[size_t(k)]) == INFINITY)
                check(r.stego[size_t(k)] == (c.cover[size_t(k)] ? 1 : 0),
                      "+Inf elements never change");
    } else {
        int64_t total = 0;
        for (int32_t k = 0; k < c.n; k++)
            if ((c.cover[size_t(k)] != 0) != (r.stego[size_t(k)] != 0)) total += c.byte[size_t(k)];
        check(r.cost == double(total), "cost is the total of the changed byte prices");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Call c = decode(data, size);
    const Run scalar = embed_run(c, FORM_SCALAR, true);
    check(scalar.rc == 0 || scalar.rc == 1, "return code is 0 or 1");
    check(scalar.status.failed == scalar.rc, "status agrees with the return code");
    check(scalar.other_warnings == 0, "the only warning is the payload warning");

    bool planned;
    const char *check_failure = expected_check_failure(c, &planned);
    // The payload warning goes with a successful call only.
    check(scalar.warnings == (scalar.rc == 0 && planned && c.n < 2 * c.m ? 1 : 0),
          "warning iff n < 2m, on success");
    if (check_failure) {
        check(scalar.rc == 1, "a call that must fail succeeded");
        check(same_text(scalar.status.text, check_failure), "failure text is the documented one");
    }

    // Finite prices whose magnitudes cannot overflow a single-precision sum always have an
    // embedding (every column has its top bit set, so every message is reachable).
    bool real_safe = c.price_class == PRICES_REAL;
    double magnitude = 0, negative = 0, positive = 0;
    bool wet = false;
    int64_t byte_total = 0;
    for (int32_t k = 0; k < c.n && k < c.price_count; k++) {
        if (c.price_class == PRICES_REAL) {
            const float f = float(c.real[size_t(k)]);
            real_safe = real_safe && std::isfinite(f);
            magnitude += std::fabs(double(f));
            if (f < 0) negative -= double(f);
            if (f > 0) positive += double(f);
            wet = wet || f == INFINITY;
        } else {
            byte_total += c.byte[size_t(k)];
        }
    }
    real_safe = real_safe && magnitude < 1e37;
    // Below this the rounding of at most 300 additions cannot carry a sum to -Inf.
    const bool negative_overflow = negative >= 3e38;
    // The same bound for +Inf reached by finite prices, which only matters without a wet
    // element (with one, +Inf is reported as the wet elements' failure).
    const bool positive_overflow = !wet && positive >= 3e38;
    // Byte prices adding up to at most 253 can neither saturate nor hit the price limit.
    const bool byte_safe = c.price_class == PRICES_BYTE && byte_total <= 253;

    if (!check_failure) {
        if (scalar.rc) {
            const bool overflow = same_text(scalar.status.text, MSG_PRICE_OVERFLOW);
            const bool sum_overflow = same_text(scalar.status.text, MSG_PRICE_SUM_OVERFLOW);
            check(overflow || sum_overflow ||
                      same_text(scalar.status.text,
                                c.price_class == PRICES_REAL ? MSG_NOT_IN_RANGE : MSG_PRICE_LIMIT),
                  "a pass fails only with its own text");
            check(!overflow || (c.price_class == PRICES_REAL && negative_overflow),
                  "only negative prices that can reach -Inf overflow");
            check(!sum_overflow || (c.price_class == PRICES_REAL && positive_overflow),
                  "only finite prices that can reach +Inf, without a wet one, overflow");
            check(!same_text(scalar.status.text, MSG_NOT_IN_RANGE) || wet,
                  "no embedding only with wet elements");
            check(!real_safe, "finite prices always have an embedding");
            check(!byte_safe, "byte prices that cannot saturate never hit the limit");
        } else {
            check_success(c, scalar);
        }
        if (c.m >= 1 && c.price_class == PRICES_BYTE && c.byte[0] >= 254)
            check(scalar.rc == 1, "a first price of 254 or more fails");
    }
    // The stego buffer is asked for once the checks have passed, before the pass; a failure
    // after that leaves it unwritten.
    if (scalar.rc && check_failure) check(scalar.stego_asked == 0, "stego not asked for");
    if (scalar.rc)
        for (uint8_t y : scalar.stego) check(y == 0xAA, "stego unwritten on failure");

    if (!check_failure && c.m >= 1) {
        // Small cases: the exhaustive search over all stego vectors agrees.
        // The search skips NaN totals, which the pass cannot do once -Inf meets +Inf.
        if (c.price_class == PRICES_REAL && c.n <= 10 && !negative_overflow) {
            const std::vector<double> prices(c.real.begin(), c.real.begin() + c.n);
            const float best = quill_test::brute_force_cost(c.cover, c.message, prices, c.h);
            if (best == INFINITY)
                check(scalar.rc == 1, "no finite embedding exists, yet one was found");
            else
                check(scalar.rc == 0 && float(scalar.cost) == best, "cheapest cost");
        }
        // Without saturation the byte pass gives the real pass's cost and stego vector.
        if (byte_safe) {
            Call as_real = c;
            as_real.price_class = PRICES_REAL;
            as_real.real.assign(c.byte.begin(), c.byte.end());
            const Run real = embed_run(as_real, FORM_SCALAR, true);
            check(same_result(scalar, real, true), "byte and real passes agree");
        }
    }

    // Every form, with and without the stego vector, gives the scalar form's result.
    for (int f = 0; f <= FORM_COUNT; f++) {
        const PassForm form = f == FORM_COUNT ? FORM_BEST : PassForm(f);
        if (form != FORM_BEST && !form_available(form)) continue;
        for (bool want : {true, false}) {
            if (form == FORM_SCALAR && want) continue;
            const Run r = embed_run(c, form, want);
            check(same_result(scalar, r, want), "every form gives the scalar result");
            if (!want) check(r.stego_asked == 0, "no stego asked for when not wanted");
        }
    }

    // In bounded memory (a budget of the least it needs, which a budget of one byte is told)
    // every form gives the same result.
    if (scalar.rc == 0 && c.m >= 1) {
        const Run refused = embed_run(c, FORM_BEST, true, 1);
        unsigned long long need = 0;
        check(refused.rc == 1 && std::sscanf(refused.status.text, MSG_NO_MEMORY_FORMAT, &need) == 1,
              "a budget of one byte is refused, naming the bytes needed");
        for (int f = 0; f < FORM_COUNT && need; f++) {
            if (!form_available(PassForm(f))) continue;
            const Run r = embed_run(c, PassForm(f), true, need);
            check(same_result(scalar, r, true), "the bounded mode gives the full store's result");
        }
    }
    return 0;
}
