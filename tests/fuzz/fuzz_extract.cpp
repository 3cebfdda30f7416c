// Fuzzes extract_message on arbitrary n, m, h and stego bytes.
//
// Input: one byte for h, two for n, three for m, then the stego bytes (zero past the end).
// Checks: the outcome is exactly the one that the checks and the generator's limits
// predict; on success the message equals the byte-table reference syndrome and the output
// was asked for once, for m bytes; on failure the output was never asked for.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "quill/extract.h"
#include "quill/messages.h"
#include "reference.h"

using namespace quill;
using namespace quill_fuzz;

namespace {

struct Output {
    std::vector<uint8_t> data;
    int asked;
    int64_t bytes;
};

uint8_t *provide(void *context, int64_t bytes) {
    Output *out = static_cast<Output *>(context);
    out->asked++;
    out->bytes = bytes;
    // Exactly m bytes, so that a write past the message is caught; 0xAA marks bytes left
    // unwritten.
    out->data.assign(size_t(bytes), 0xAA);
    return out->data.data();
}

const int32_t ODD_HEIGHTS[] = {0, -1, -31, 31, 32, 33, INT32_MIN, INT32_MAX, 2, 13, 20, 30};

int32_t decode_height(FuzzInput *in) {
    const uint8_t b = take_u8(in);
    if (b < 208) return 1 + b % 14;
    return ODD_HEIGHTS[(b - 208) % (sizeof ODD_HEIGHTS / sizeof ODD_HEIGHTS[0])];
}

int32_t decode_length(FuzzInput *in, int32_t n) {
    const uint8_t mode = take_u8(in);
    const uint16_t v = take_u16(in);
    if (mode < 8) return mode == 0 ? INT32_MIN : -1 - int32_t(v % 100);
    // Short messages often, to reach m < h where every block is cut.
    if (mode < 96) return int32_t(v % uint32_t(n + 3 < 24 ? n + 3 : 24));
    return int32_t(v % uint32_t(n + 3));
}

// Whether submatrix_columns can make a submatrix of this width and height.
bool columns_exist(int32_t w, int32_t h) {
    if (w >= 2 && w <= 20 && h >= 7 && h <= 12) return true;
    return h >= 2 && uint64_t(w) <= (uint64_t(1) << (h - 2));
}

// The failure text that the call must give, or nullptr for success.
const char *expected_failure(int32_t n, int32_t m, int32_t h) {
    if (h > 31) return MSG_HEIGHT_MAX;
    if (h < 1) return MSG_HEIGHT_MIN;
    if (m < 0 || n < m) return MSG_MESSAGE_TOO_LONG_FOR_COVER;
    if (m == 0) return nullptr;
    const int32_t w_lo = n / m, w_hi = n / m + (n % m != 0);
    if (!columns_exist(w_lo, h) || !columns_exist(w_hi, h)) return MSG_CANNOT_GENERATE;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in = {data, size, 0};
    const int32_t h = decode_height(&in);
    const int32_t n = int32_t(take_u16(&in) % 601);
    const int32_t m = decode_length(&in, n);
    std::vector<uint8_t> stego(static_cast<size_t>(n));
    for (auto &y : stego) y = take_u8(&in);

    Output out = {{}, 0, -1};
    Status status;
    const int rc = extract_message(stego.data(), n, m, h, provide, &out, &status);
    check(rc == 0 || rc == 1, "return code is 0 or 1");
    check(status.failed == rc, "status agrees with the return code");

    const char *expected = expected_failure(n, m, h);
    if (expected) {
        check(rc == 1, "a call that must fail succeeded");
        check(same_text(status.text, expected), "failure text is the documented one");
        check(out.asked == 0, "output asked for on failure");
        return 0;
    }
    check(rc == 0, "a call that must succeed failed");
    check(status.text[0] == '\0', "no text on success");
    check(out.asked == 1, "output asked for exactly once");
    check(out.bytes == m, "output asked for m bytes");
    if (m > 0) check(out.data == quill_test::reference_syndrome(stego, m, h), "syndrome");
    return 0;
}
