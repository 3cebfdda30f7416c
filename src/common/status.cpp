// Failure texts and their identities travel back to the front ends inline in a Status.
#include <cstdio>
#include <cstring>

#include "quill/messages.h"

namespace quill {

namespace {

// One row of the table that error_name scans. The lookup compares codes and does not index by
// them, so a code left out of the table still compiles and simply comes back as "error".
struct Name {
    ErrorCode code;
    // Points at a string literal, so error_name can hand it out without a copy: it stays valid for
    // the whole run and nobody frees it.
    const char *name;
};

// Every identity and its name, in the order of the numbers.
const Name NAMES[] = {
    {ERROR_NONE, ""},
    {ERROR_OTHER, "error"},
    {ERROR_TOO_FEW_INPUTS, "tooFewInputs"},
    {ERROR_TOO_MANY_OUTPUTS, "tooManyOutputs"},
    {ERROR_COVER_CLASS, "coverClass"},
    {ERROR_MESSAGE_CLASS, "messageClass"},
    {ERROR_STEGO_CLASS, "stegoClass"},
    {ERROR_PRICE_CLASS, "priceClass"},
    {ERROR_COVER_NOT_COLUMN, "coverNotColumn"},
    {ERROR_MESSAGE_NOT_COLUMN, "messageNotColumn"},
    {ERROR_STEGO_NOT_COLUMN, "stegoNotColumn"},
    {ERROR_COVER_TOO_LARGE, "coverTooLarge"},
    {ERROR_MESSAGE_TOO_LARGE, "messageTooLarge"},
    {ERROR_STEGO_TOO_LARGE, "stegoTooLarge"},
    {ERROR_HEIGHT_EMPTY, "heightEmpty"},
    {ERROR_HEIGHT_NOT_FINITE, "heightNotFinite"},
    {ERROR_LENGTH_EMPTY, "lengthEmpty"},
    {ERROR_LENGTH_NOT_FINITE, "lengthNotFinite"},
    {ERROR_HEIGHT_CLASS, "heightClass"},
    {ERROR_LENGTH_CLASS, "lengthClass"},
    {ERROR_HEIGHT_TOO_LARGE, "heightTooLarge"},
    {ERROR_HEIGHT_TOO_SMALL, "heightTooSmall"},
    {ERROR_PRICE_LENGTH, "priceLength"},
    {ERROR_PRICE_NA_N, "priceNaN"},
    {ERROR_NEGATIVE_OVERFLOW, "negativeOverflow"},
    {ERROR_PRICE_OVERFLOW, "priceOverflow"},
    {ERROR_MESSAGE_LONGER_THAN_COVER, "messageLongerThanCover"},
    {ERROR_CANNOT_GENERATE, "cannotGenerate"},
    {ERROR_NOT_IN_RANGE, "notInRange"},
    {ERROR_PRICE_LIMIT, "priceLimit"},
    {ERROR_OUT_OF_MEMORY, "outOfMemory"},
    {ERROR_INTERRUPTED, "interrupted"},
    {ERROR_RELATIVE_PAYLOAD, "relativePayload"},
    {ERROR_PRICE_MINUS_INF, "priceMinusInf"},
    {ERROR_PRICE_NEGATIVE, "priceNegative"},
    {ERROR_BOUNDS_ORDER, "boundsOrder"},
    {ERROR_COVER_OUT_OF_BOUNDS, "coverOutOfBounds"},
    {ERROR_OVER_CAPACITY, "overCapacity"},
    {ERROR_PAYLOAD_VALUE, "payloadValue"},
    {ERROR_DISTORTION_TARGET, "distortionTarget"},
    {ERROR_LAYER_SIZES, "layerSizes"},
    {ERROR_PICTURE_SIZE, "pictureSize"},
    {ERROR_PRICES_CHANGED, "pricesChanged"},
    {ERROR_COVER_VALUES, "coverValues"},
    {ERROR_STEGO_VALUES, "stegoValues"},
    {ERROR_PRICE_TOO_LARGE, "priceTooLarge"},
    {ERROR_SEED, "seed"},
    {ERROR_LAYER_CLASS, "layerClass"},
    {ERROR_PAYLOAD_CLASS, "payloadClass"},
    {ERROR_PICTURE_CLASS, "pictureClass"},
    {ERROR_PICTURE_TOO_LARGE, "pictureTooLarge"},
    {ERROR_COST_NAME, "costName"},
    {ERROR_SIGMA, "sigma"},
    {ERROR_SIGMA_CLASS, "sigmaClass"},
    {ERROR_PAYLOAD_CAPACITY, "payloadCapacity"},
    {ERROR_MIPOD_BLOCK, "mipodBlock"},
    {ERROR_MIPOD_DEGREE, "mipodDegree"},
    {ERROR_MIPOD_FLOOR, "mipodFloor"},
    {ERROR_BLOCKS_SIZE, "blocksSize"},
    {ERROR_COEFFICIENTS_TOO_LARGE, "coefficientsTooLarge"},
    {ERROR_COEFFICIENT_SHAPE, "coefficientShape"},
    {ERROR_COEFFICIENT_CLASS, "coefficientClass"},
    {ERROR_COEFFICIENT_RANGE, "coefficientRange"},
    {ERROR_TABLE_CLASS, "tableClass"},
    {ERROR_TABLE_SHAPE, "tableShape"},
    {ERROR_TABLE_VALUES, "tableValues"},
    {ERROR_PRECOVER_CLASS, "precoverClass"},
    {ERROR_PRECOVER_TOO_LARGE, "precoverTooLarge"},
    {ERROR_ARRAY_TOO_LARGE, "arrayTooLarge"},
    {ERROR_COST_UNKNOWN, "costUnknown"},
    {ERROR_FEATURE_BLOCKS, "featureBlocks"},
    {ERROR_FEATURE_STEP, "featureStep"},
};

// One row of the table that error_of_text scans. The mapping goes from many texts to one code:
// MSG_DC_RANGE and MSG_AC_RANGE both give ERROR_COEFFICIENT_RANGE, so a code alone does not tell
// which text was reported.
struct Text {
    // Compared by content over its full length. A message reworded at the place that reports it,
    // but not here, no longer matches and falls back to ERROR_OTHER.
    const char *text;
    ErrorCode code;
};

// Every text of messages.h and its identity: the one place where the two meet.
const Text TEXTS[] = {
    {MSG_SET_TOO_FEW, ERROR_TOO_FEW_INPUTS},
    {MSG_COVER_CLASS, ERROR_COVER_CLASS},
    {MSG_MESSAGE_CLASS, ERROR_MESSAGE_CLASS},
    {MSG_PRICE_CLASS, ERROR_PRICE_CLASS},
    {MSG_PRICE_LENGTH, ERROR_PRICE_LENGTH},
    {MSG_PRICE_NAN, ERROR_PRICE_NA_N},
    {MSG_PRICE_OVERFLOW, ERROR_NEGATIVE_OVERFLOW},
    {MSG_PRICE_SUM_OVERFLOW, ERROR_PRICE_OVERFLOW},
    {MSG_COVER_NOT_COLUMN, ERROR_COVER_NOT_COLUMN},
    {MSG_MESSAGE_NOT_COLUMN, ERROR_MESSAGE_NOT_COLUMN},
    {MSG_GET_TOO_FEW, ERROR_TOO_FEW_INPUTS},
    {MSG_STEGO_CLASS, ERROR_STEGO_CLASS},
    {MSG_STEGO_NOT_COLUMN, ERROR_STEGO_NOT_COLUMN},
    {MSG_HEIGHT_EMPTY, ERROR_HEIGHT_EMPTY},
    {MSG_HEIGHT_NOT_FINITE, ERROR_HEIGHT_NOT_FINITE},
    {MSG_LENGTH_EMPTY, ERROR_LENGTH_EMPTY},
    {MSG_LENGTH_NOT_FINITE, ERROR_LENGTH_NOT_FINITE},
    {MSG_HEIGHT_CLASS, ERROR_HEIGHT_CLASS},
    {MSG_LENGTH_CLASS, ERROR_LENGTH_CLASS},
    {MSG_COVER_TOO_LONG, ERROR_COVER_TOO_LARGE},
    {MSG_MESSAGE_TOO_LONG, ERROR_MESSAGE_TOO_LARGE},
    {MSG_STEGO_TOO_LONG, ERROR_STEGO_TOO_LARGE},
    {MSG_HEIGHT_MAX, ERROR_HEIGHT_TOO_LARGE},
    {MSG_HEIGHT_MIN, ERROR_HEIGHT_TOO_SMALL},
    {MSG_MESSAGE_TOO_LONG_FOR_COVER, ERROR_MESSAGE_LONGER_THAN_COVER},
    {MSG_CANNOT_GENERATE, ERROR_CANNOT_GENERATE},
    {MSG_NOT_IN_RANGE, ERROR_NOT_IN_RANGE},
    {MSG_PRICE_LIMIT, ERROR_PRICE_LIMIT},
    {MSG_NO_MEMORY_FORMAT, ERROR_OUT_OF_MEMORY},
    {MSG_INTERRUPTED, ERROR_INTERRUPTED},
    {MSG_TERNARY_PRICE_NAN, ERROR_PRICE_NA_N},
    {MSG_TERNARY_PRICE_MINUS_INF, ERROR_PRICE_MINUS_INF},
    {MSG_TERNARY_PRICE_NEGATIVE, ERROR_PRICE_NEGATIVE},
    {MSG_BOUNDS_ORDER, ERROR_BOUNDS_ORDER},
    {MSG_COVER_OUT_OF_BOUNDS, ERROR_COVER_OUT_OF_BOUNDS},
    {MSG_OVER_CAPACITY, ERROR_OVER_CAPACITY},
    {MSG_PAYLOAD_VALUE, ERROR_PAYLOAD_VALUE},
    {MSG_DISTORTION_TARGET, ERROR_DISTORTION_TARGET},
    {MSG_LAYERS_VALUE, ERROR_LAYER_SIZES},
    {MSG_PICTURE_SIZE, ERROR_PICTURE_SIZE},
    {MSG_PRICES_CHANGED, ERROR_PRICES_CHANGED},
    {MSG_COST_UNKNOWN, ERROR_COST_UNKNOWN},
    {MSG_SIGMA, ERROR_SIGMA},
    {MSG_MIPOD_CAPACITY, ERROR_PAYLOAD_CAPACITY},
    {MSG_MIPOD_BLOCK, ERROR_MIPOD_BLOCK},
    {MSG_MIPOD_DEGREE, ERROR_MIPOD_DEGREE},
    {MSG_MIPOD_FLOOR, ERROR_MIPOD_FLOOR},
    {MSG_BLOCKS_SIZE, ERROR_BLOCKS_SIZE},
    {MSG_BLOCKS_TOO_MANY, ERROR_COEFFICIENTS_TOO_LARGE},
    {MSG_COEFFICIENT_SHAPE, ERROR_COEFFICIENT_SHAPE},
    {MSG_TABLE_SHAPE, ERROR_TABLE_SHAPE},
    {MSG_TABLE_VALUE, ERROR_TABLE_VALUES},
    {MSG_DC_RANGE, ERROR_COEFFICIENT_RANGE},
    {MSG_AC_RANGE, ERROR_COEFFICIENT_RANGE},
    {MSG_PRECOVER_SHAPE, ERROR_PRECOVER_CLASS},
    {MSG_PRECOVER_SIZE, ERROR_PRECOVER_TOO_LARGE},
    {MSG_FEATURE_BLOCKS, ERROR_FEATURE_BLOCKS},
    {MSG_FEATURE_STEP, ERROR_FEATURE_STEP},
    {MSG_PAYLOAD_WARNING, ERROR_RELATIVE_PAYLOAD},
};

} // namespace

// Turns a code into its name by a linear scan of NAMES. The result is never null or empty:
// ERROR_COEFFICIENT_RANGE gives "coefficientRange", while a number without a row gives "error".
const char *error_name(int32_t code) {
    // The test against ERROR_NONE keeps that row's empty name from being returned, so asking for
    // the name of a success also ends at "error" below.
    for (const Name &n : NAMES)
        if (n.code == code && code != ERROR_NONE) return n.name;
    return "error";
}

// Finds the code of a fixed message, the first equal row winning. The text must not be null, since
// strcmp reads it. A message with values already formatted into it differs from its row, which
// holds the bare format, and gets ERROR_OTHER.
int32_t error_of_text(const char *text) {
    for (const Text &t : TEXTS)
        if (std::strcmp(t.text, text) == 0) return t.code;
    return ERROR_OTHER;
}

// Puts a Status into the success state. Ending the text at its first byte is enough to make it
// read as empty; the bytes after it keep what they held.
void status_ok(Status *status) {
    status->failed = 0;
    status->code = ERROR_NONE;
    status->text[0] = '\0';
}

// Records a failure whose text needs no formatting; the code follows from the text, so callers
// pass the message alone. The text must not point into status->text, because snprintf may not copy
// between overlapping buffers.
void status_fail(Status *status, const char *text) {
    status->failed = 1;
    // Looked up from the caller's full text, not from the copy made below, which may be cut short
    // and would then match no row.
    status->code = error_of_text(text);
    // Going through "%s" copies a percent sign in the message as it is. The size bound cuts a long
    // text to fit and still ends it with a zero byte.
    std::snprintf(status->text, sizeof status->text, "%s", text);
}

// Records a failed allocation of `bytes` bytes. The code is set directly because the finished text
// contains the number and would not be found in TEXTS.
void status_no_memory(Status *status, uint64_t bytes) {
    status->failed = 1;
    status->code = ERROR_OUT_OF_MEMORY;
    // The cast below fixes the argument's type: uint64_t is unsigned long on some platforms and
    // unsigned long long on others, and a variadic call does not convert it to what the format
    // expects.
    std::snprintf(status->text, sizeof status->text, MSG_NO_MEMORY_FORMAT,
                  static_cast<unsigned long long>(bytes));
}

} // namespace quill
