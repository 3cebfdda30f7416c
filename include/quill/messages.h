// Message texts of quill. Every front end reports these exactly as they stand.
#ifndef QUILL_MESSAGES_H
#define QUILL_MESSAGES_H

#include <cstdint>

namespace quill {

// Embedder (quillset) argument errors.
constexpr const char *MSG_SET_TOO_FEW = "Too few input parameters (3 or 4 expected)";
constexpr const char *MSG_COVER_CLASS = "The input vector must be of type uint8.";
constexpr const char *MSG_MESSAGE_CLASS = "The syndrome must be of type uint8.";
constexpr const char *MSG_PRICE_CLASS = "The price vector must be of type double or uint8.";
// Extra prices are allowed: for a cover of 1000 elements, 1200 prices pass and the last 200 are
// not read.
constexpr const char *MSG_PRICE_LENGTH =
    "The price vector must have at least as many elements as the cover.";
constexpr const char *MSG_PRICE_NAN = "The price vector must not contain NaN or -Inf.";
// Finite prices can still fail here: two of -2e38 each fit in single precision, whose limit is
// about 3.4e38, but their sum does not.
constexpr const char *MSG_PRICE_OVERFLOW =
    "The sum of the negative prices overflows single precision.";
constexpr const char *MSG_PRICE_SUM_OVERFLOW = "The sum of the prices overflows single precision.";
constexpr const char *MSG_COVER_NOT_COLUMN = "The input vector must be a column vector.";
constexpr const char *MSG_MESSAGE_NOT_COLUMN = "The syndrome must be a column vector.";

// Extractor (quillget) argument errors.
constexpr const char *MSG_GET_TOO_FEW = "Too few input parameters (2 or 3 expected)";
constexpr const char *MSG_STEGO_CLASS = "The stego vector must be of type uint8.";
constexpr const char *MSG_STEGO_NOT_COLUMN = "The stego vector must be a column vector.";

// Host values that cannot be converted to a count.
constexpr const char *MSG_HEIGHT_EMPTY = "The submatrix height must not be empty.";
// NaN and infinities have no int32_t value, and converting them is undefined in C++, so a front
// end has to reject them before the conversion.
constexpr const char *MSG_HEIGHT_NOT_FINITE = "The submatrix height must be a finite number.";
constexpr const char *MSG_LENGTH_EMPTY = "The message length must not be empty.";
constexpr const char *MSG_LENGTH_NOT_FINITE = "The message length must be a finite number.";
constexpr const char *MSG_HEIGHT_CLASS = "The submatrix height must be a real numeric scalar.";
constexpr const char *MSG_LENGTH_CLASS = "The message length must be a real numeric scalar.";
// 2147483647 is INT32_MAX, the largest count that the int32_t n of the calls can hold. The same
// limit applies to the message and the stego vector.
constexpr const char *MSG_COVER_TOO_LONG =
    "The input vector must not have more than 2147483647 elements.";
constexpr const char *MSG_MESSAGE_TOO_LONG =
    "The syndrome must not have more than 2147483647 elements.";
constexpr const char *MSG_STEGO_TOO_LONG =
    "The stego vector must not have more than 2147483647 elements.";

// Shared by both entries.
constexpr const char *MSG_HEIGHT_MAX = "Submatrix height must not exceed 31.";
constexpr const char *MSG_HEIGHT_MIN = "Submatrix height must be at least 1.";
// The trailing newline here and in some of the other texts is part of the message. Texts are
// compared and reported as they stand, so it must not be trimmed or added elsewhere.
constexpr const char *MSG_MESSAGE_TOO_LONG_FOR_COVER =
    "The message cannot be longer than the cover object.\n";
constexpr const char *MSG_CANNOT_GENERATE =
    "Cannot generate matrix for this payload. Choose a higher constraint height.\n";
constexpr const char *MSG_NOT_IN_RANGE =
    "The syndrome is not in the range of the syndrome matrix.\n";
constexpr const char *MSG_PRICE_LIMIT = "Price vector limit exceeded.";
// printf format; the byte count is printed as an unsigned 64-bit number.
constexpr const char *MSG_NO_MEMORY_FORMAT =
    "Not enough memory (%llu byte array could not be allocated).\n";

// The outcome of a CancelCheck that returned non-zero.
constexpr const char *MSG_INTERRUPTED = "The call was interrupted.";

// The +-1 embedder, its simulator, bounds and HILL prices.
constexpr const char *MSG_TERNARY_PRICE_NAN = "The prices must not be NaN.";
constexpr const char *MSG_TERNARY_PRICE_MINUS_INF = "The prices must not be -Inf.";
// NaN, -Inf and negative prices have separate texts because the plug-ins map each text to its own
// error identifier by comparing whole strings. Two conditions that need different identifiers must
// therefore not share a text.
constexpr const char *MSG_TERNARY_PRICE_NEGATIVE = "The prices must not be negative.";
constexpr const char *MSG_BOUNDS_ORDER = "The lower bound must not exceed the upper bound.";
constexpr const char *MSG_COVER_OUT_OF_BOUNDS = "The cover values must lie within the bounds.";
// Forbidden changes are those priced +Inf; they lower the capacity, so a message shorter than the
// cover can still end here.
constexpr const char *MSG_OVER_CAPACITY =
    "The message is longer than the capacity of the cover (too many forbidden changes).";
constexpr const char *MSG_PAYLOAD_VALUE = "The payload must be a finite number of at least 0.";
constexpr const char *MSG_DISTORTION_TARGET =
    "The distortion target must be a finite number of at least 0.";
// Applies to each of the two layers separately, since each is coded over the same n elements.
constexpr const char *MSG_LAYERS_VALUE =
    "The layer sizes must be at least 0 and at most the cover length.";
constexpr const char *MSG_PICTURE_SIZE = "The picture size must not be negative.";
constexpr const char *MSG_PRICES_CHANGED =
    "The prices changed during the call (a layer size or the distortion is not finite).";

// Picture costs.
constexpr const char *MSG_COST_UNKNOWN = "There is no cost function of that name.";
// Picture costs.
constexpr const char *MSG_SIGMA = "The sigma must be a finite number greater than 0.";
// An element has three outcomes, -1, 0 and +1, so it carries at most log2(3), about 1.585 bits.
constexpr const char *MSG_MIPOD_CAPACITY = "The payload must be less than log2(3) bits per pixel.";
constexpr const char *MSG_MIPOD_BLOCK = "The MiPOD block must be an odd number from 1 to 63.";
// Up to the block size, degree d gives d (d + 1) / 2 patterns. The defaults, degree 9 and block 9,
// give 45 patterns against 81 block elements, which passes.
constexpr const char *MSG_MIPOD_DEGREE =
    "The MiPOD degree must be at least 0 and leave fewer patterns than block elements.";
constexpr const char *MSG_MIPOD_FLOOR =
    "The MiPOD variance floor must be a finite number from 1e-10 to 1e10.";

// JPEG costs.
constexpr const char *MSG_BLOCKS_SIZE = "The number of blocks must not be negative.";
// 268435455 blocks of 8 make 2147483640 samples, the largest multiple of 8 that int32_t holds; one
// block more would overflow a side length.
constexpr const char *MSG_BLOCKS_TOO_MANY =
    "The coefficient planes must not have more than 268435455 blocks in either direction.";
constexpr const char *MSG_COEFFICIENT_SHAPE =
    "The coefficients must be a (blocks_y, blocks_x, 8, 8) array or a 2-D plane whose sides "
    "are multiples of 8.";
constexpr const char *MSG_TABLE_SHAPE = "The quantisation table must be 8 x 8.";
constexpr const char *MSG_TABLE_VALUE = "The quantisation table values must lie in 1..65535.";
constexpr const char *MSG_DC_RANGE = "The DC coefficients must lie in -1024..1023.";
// The lower end differs from the DC range by one: -1024 is valid for a DC coefficient but not for
// an AC one.
constexpr const char *MSG_AC_RANGE = "The AC coefficients must lie in -1023..1023.";
constexpr const char *MSG_PRECOVER_SHAPE = "The precover must be a 2-D array of 8-bit values.";
// The precover is extended to whole blocks, and 2147483640 is the last size whose rounding up to a
// multiple of 8 still fits in int32_t.
constexpr const char *MSG_PRECOVER_SIZE =
    "The precover must not have more than 2147483640 rows or columns.";

// Feature sets.
constexpr const char *MSG_FEATURE_BLOCKS = "The JPEG channel must have at least 2 x 2 blocks.";
constexpr const char *MSG_FEATURE_STEP = "The quantisation step must be a positive finite number.";

// The only warning.
constexpr const char *MSG_PAYLOAD_WARNING =
    "The relative payload is greater than 1/2. This may result in poor embedding efficiency.\n";

// What a failure is, whatever its text says. The numbers and the names are stable: the
// MATLAB identifier of a failure is "quill:" and its name, Python's QuillError.code is its
// name, and the quill command's exit statuses follow from it. Several texts may share one
// identity (the two "Too few input parameters", the DC and AC ranges). A new identity
// takes the next number.
enum ErrorCode : int32_t {
    ERROR_NONE = 0, // no failure
    ERROR_OTHER = 1,
    ERROR_TOO_FEW_INPUTS = 2,
    ERROR_TOO_MANY_OUTPUTS = 3,
    ERROR_COVER_CLASS = 4,
    ERROR_MESSAGE_CLASS = 5,
    ERROR_STEGO_CLASS = 6,
    ERROR_PRICE_CLASS = 7,
    ERROR_COVER_NOT_COLUMN = 8,
    ERROR_MESSAGE_NOT_COLUMN = 9,
    ERROR_STEGO_NOT_COLUMN = 10,
    ERROR_COVER_TOO_LARGE = 11,
    ERROR_MESSAGE_TOO_LARGE = 12,
    ERROR_STEGO_TOO_LARGE = 13,
    ERROR_HEIGHT_EMPTY = 14,
    ERROR_HEIGHT_NOT_FINITE = 15,
    ERROR_LENGTH_EMPTY = 16,
    ERROR_LENGTH_NOT_FINITE = 17,
    ERROR_HEIGHT_CLASS = 18,
    ERROR_LENGTH_CLASS = 19,
    ERROR_HEIGHT_TOO_LARGE = 20,
    ERROR_HEIGHT_TOO_SMALL = 21,
    ERROR_PRICE_LENGTH = 22,
    ERROR_PRICE_NA_N = 23,
    ERROR_NEGATIVE_OVERFLOW = 24,
    ERROR_PRICE_OVERFLOW = 25,
    ERROR_MESSAGE_LONGER_THAN_COVER = 26,
    ERROR_CANNOT_GENERATE = 27,
    ERROR_NOT_IN_RANGE = 28,
    ERROR_PRICE_LIMIT = 29,
    ERROR_OUT_OF_MEMORY = 30,
    ERROR_INTERRUPTED = 31,
    ERROR_RELATIVE_PAYLOAD = 32,
    ERROR_PRICE_MINUS_INF = 33,
    ERROR_PRICE_NEGATIVE = 34,
    ERROR_BOUNDS_ORDER = 35,
    ERROR_COVER_OUT_OF_BOUNDS = 36,
    ERROR_OVER_CAPACITY = 37,
    ERROR_PAYLOAD_VALUE = 38,
    ERROR_DISTORTION_TARGET = 39,
    ERROR_LAYER_SIZES = 40,
    ERROR_PICTURE_SIZE = 41,
    ERROR_PRICES_CHANGED = 42,
    ERROR_COVER_VALUES = 43,
    ERROR_STEGO_VALUES = 44,
    ERROR_PRICE_TOO_LARGE = 45,
    ERROR_SEED = 46,
    ERROR_LAYER_CLASS = 47,
    ERROR_PAYLOAD_CLASS = 48,
    ERROR_PICTURE_CLASS = 49,
    ERROR_PICTURE_TOO_LARGE = 50,
    ERROR_COST_NAME = 51,
    ERROR_SIGMA = 52,
    ERROR_SIGMA_CLASS = 53,
    ERROR_PAYLOAD_CAPACITY = 54,
    ERROR_MIPOD_BLOCK = 55,
    ERROR_MIPOD_DEGREE = 56,
    ERROR_MIPOD_FLOOR = 57,
    ERROR_BLOCKS_SIZE = 58,
    ERROR_COEFFICIENTS_TOO_LARGE = 59,
    ERROR_COEFFICIENT_SHAPE = 60,
    ERROR_COEFFICIENT_CLASS = 61,
    ERROR_COEFFICIENT_RANGE = 62,
    ERROR_TABLE_CLASS = 63,
    ERROR_TABLE_SHAPE = 64,
    ERROR_TABLE_VALUES = 65,
    ERROR_PRECOVER_CLASS = 66,
    ERROR_PRECOVER_TOO_LARGE = 67,
    ERROR_ARRAY_TOO_LARGE = 68,
    ERROR_COST_UNKNOWN = 69,
    ERROR_FEATURE_BLOCKS = 70,
    ERROR_FEATURE_STEP = 71,
};

// The name of an identity ("priceNaN"); "error" for a number that is none.
const char *error_name(int32_t code);
// The identity of one of the texts above; ERROR_OTHER for any other text.
int32_t error_of_text(const char *text);

// Outcome of a core call. A failure carries its identity and its text inline, so reporting
// it needs no heap memory and nothing has to be destroyed afterwards.
struct Status {
    int failed;
    int32_t code; // ERROR_NONE on success
    // Every message, with its terminator, has to fit in these 160 bytes. The out-of-memory text
    // does so even with a byte count of 20 digits.
    char text[160];
};

void status_ok(Status *status);
// Fails with one of the texts above; the code is the text's identity.
void status_fail(Status *status, const char *text);
// The byte count becomes part of the text, so this failure cannot be recognised by comparing it
// with one fixed string.
void status_no_memory(Status *status, uint64_t bytes);

} // namespace quill

#endif
