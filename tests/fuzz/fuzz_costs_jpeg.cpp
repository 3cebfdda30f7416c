// Fuzzes the JPEG cost functions on arbitrary block counts, tables, coefficients, precovers
// and budgets.
//
// Input: one byte for the function and the shape of the input, one for a budget, then the
// table (64 two-byte values), then the coefficients (two bytes each) or the precover bytes
// (zero past the end).
// Checks: every form gives the same outcome, text and bits; on success every price is +Inf
// or a number of at least 0, a change out of the coefficients' range is +Inf, and
// SI-UNIWARD opens at most one direction.
#include <cstdint>
#include <cstring>
#include <vector>

#include "costs_internal.h"
#include "fuzz_input.h"
#include "jpeg.h"
#include "quill/costs.h"
#include "wavelet.h"

using namespace quill;
using namespace quill_fuzz;

namespace {

struct Result {
    int rc;
    char text[160];
    std::vector<int16_t> cover;
    std::vector<double> plus, minus;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in = {data, size, 0};
    const uint8_t head = take_u8(&in);
    const int which = head % 3;
    const bool clamp = (head >> 2) & 1; // coefficients within their ranges
    const uint8_t budget = take_u8(&in);
    // Blocks -1..6 (negative sizes once in a while), pixels -1..40.
    const int32_t by = int32_t(take_u8(&in) % 8) - 1, bx = int32_t(take_u8(&in) % 8) - 1;
    const int32_t rows = int32_t(take_u8(&in) % 42) - 1, cols = int32_t(take_u8(&in) % 42) - 1;
    uint16_t table[64];
    for (uint16_t &q : table) q = take_u16(&in);
    const size_t n =
        which == 2 ? size_t(rows > 0 && cols > 0 ? 64 * ((rows + 7) / 8) * ((cols + 7) / 8) : 0)
                   : size_t(by > 0 && bx > 0 ? 64 * by * bx : 0);
    std::vector<int16_t> coefficients(n + 1);
    for (size_t i = 0; i < n; i++) {
        const uint16_t v = take_u16(&in);
        coefficients[i] = clamp ? int16_t(int(v % 2047) - 1023) : int16_t(v);
    }
    std::vector<uint8_t> precover(size_t(rows > 0 && cols > 0 ? rows * cols : 0) + 1);
    for (size_t i = 0; i + 1 < precover.size(); i++) precover[i] = take_u8(&in);
    CostCall call{};
    call.max_memory = budget < 16 ? uint64_t(budget) << 12 : 0; // 0..60 KiB, or none

    Result first;
    bool have_first = false;
    for (int f = 0; f < COST_FORM_COUNT; f++) {
        const CostForm form = CostForm(f);
        if (!cost_form_available(form)) continue;
        Result r;
        r.cover.assign(n + 1, 0);
        r.plus.assign(n + 1, -1.0);
        r.minus.assign(n + 1, -1.0);
        Status st;
        if (which == 0)
            r.rc = j_uniward_form(coefficients.data(), by, bx, table, 1.0 / 64, r.plus.data(),
                                  r.minus.data(), &call, form, WAVELET_ORIGIN, 0, &st);
        else if (which == 1)
            r.rc =
                uerd(coefficients.data(), by, bx, table, r.plus.data(), r.minus.data(), &call, &st);
        else
            r.rc = si_uniward_form(precover.data(), rows, cols, table, r.cover.data(),
                                   r.plus.data(), r.minus.data(), &call, form, &st);
        std::memcpy(r.text, st.text, sizeof r.text);
        check(r.rc == st.failed, "the result and the status agree");
        if (r.rc == 0) {
            const int16_t *c = which == 2 ? r.cover.data() : coefficients.data();
            for (size_t i = 0; i < n; i++) {
                const int kl = int(i % 64);
                check(r.plus[i] >= 0.0 && r.minus[i] >= 0.0, "prices are numbers of at least 0");
                if (c[i] >= coefficient_max(kl)) check(r.plus[i] == HUGE_VAL, "+1 out of range");
                if (c[i] <= coefficient_min(kl)) check(r.minus[i] == HUGE_VAL, "-1 out of range");
                if (which == 2)
                    check(r.plus[i] == HUGE_VAL || r.minus[i] == HUGE_VAL, "one direction only");
            }
            check(r.plus[n] == -1.0 && r.minus[n] == -1.0, "nothing written past the prices");
        }
        if (!have_first) {
            first = r;
            have_first = true;
            continue;
        }
        check(r.rc == first.rc && same_text(r.text, first.text), "every form fails alike");
        if (r.rc == 0)
            check(r.plus == first.plus && r.minus == first.minus && r.cover == first.cover,
                  "every form gives the same bits");
    }
    return 0;
}
