// Failure identities: every text of messages.h has one, a failed call carries it in its
// Status, and the numbers and names (the plug-ins' identifiers) stay as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "quill/costs.h"
#include "quill/matrix.h"
#include "quill/messages.h"

using namespace quill;

namespace {

// Reads the whole file through its stream buffer. A path that cannot be opened throws nothing and
// gives an empty string, so the caller has to test for that before it trusts the text.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A name's place in the array fixes its number: index 0 is number 1, so "cannotGenerate" at index
// 26 is 27 and "notInRange" at index 27 is 28. A name put in the middle would shift all those
// after it.
TEST(ErrorCode, NumbersAndNamesAreStable) {
    // A new identity is added at the end; none is renumbered or renamed.
    const char *const names[] = {"error",
                                 "tooFewInputs",
                                 "tooManyOutputs",
                                 "coverClass",
                                 "messageClass",
                                 "stegoClass",
                                 "priceClass",
                                 "coverNotColumn",
                                 "messageNotColumn",
                                 "stegoNotColumn",
                                 "coverTooLarge",
                                 "messageTooLarge",
                                 "stegoTooLarge",
                                 "heightEmpty",
                                 "heightNotFinite",
                                 "lengthEmpty",
                                 "lengthNotFinite",
                                 "heightClass",
                                 "lengthClass",
                                 "heightTooLarge",
                                 "heightTooSmall",
                                 "priceLength",
                                 "priceNaN",
                                 "negativeOverflow",
                                 "priceOverflow",
                                 "messageLongerThanCover",
                                 "cannotGenerate",
                                 "notInRange",
                                 "priceLimit",
                                 "outOfMemory",
                                 "interrupted",
                                 "relativePayload",
                                 "priceMinusInf",
                                 "priceNegative",
                                 "boundsOrder",
                                 "coverOutOfBounds",
                                 "overCapacity",
                                 "payloadValue",
                                 "distortionTarget",
                                 "layerSizes",
                                 "pictureSize",
                                 "pricesChanged",
                                 "coverValues",
                                 "stegoValues",
                                 "priceTooLarge",
                                 "seed",
                                 "layerClass",
                                 "payloadClass",
                                 "pictureClass",
                                 "pictureTooLarge",
                                 "costName",
                                 "sigma",
                                 "sigmaClass",
                                 "payloadCapacity",
                                 "mipodBlock",
                                 "mipodDegree",
                                 "mipodFloor",
                                 "blocksSize",
                                 "coefficientsTooLarge",
                                 "coefficientShape",
                                 "coefficientClass",
                                 "coefficientRange",
                                 "tableClass",
                                 "tableShape",
                                 "tableValues",
                                 "precoverClass",
                                 "precoverTooLarge",
                                 "arrayTooLarge",
                                 "costUnknown",
                                 "featureBlocks",
                                 "featureStep"};
    // The bound comes from the array itself, so a new name is checked once it is appended there.
    for (int32_t i = 0; i < int32_t(sizeof names / sizeof names[0]); i++)
        EXPECT_STREQ(error_name(i + 1), names[i]) << i + 1;
    // The loop ties numbers to names only; these lines tie constants of the code to their numbers
    // as well.
    EXPECT_EQ(ERROR_NOT_IN_RANGE, 28);
    EXPECT_EQ(ERROR_CANNOT_GENERATE, 27);
    EXPECT_EQ(ERROR_OUT_OF_MEMORY, 30);
    // The code for no failure and codes outside the table give the same name as number 1, so the
    // name alone does not tell whether a call failed.
    for (int32_t code : {int32_t(ERROR_NONE), -1, 100000}) EXPECT_STREQ(error_name(code), "error");
}

// C++ cannot list the constants of a header at run time, so the test reads both sources as text
// and depends on how they are spelled and on where they lie below the root.
TEST(ErrorCode, EveryTextHasItsIdentity) {
    // Each constant of messages.h has a row in the core's table (status.cpp), once.
    const std::string root = std::string(QUILL_TEST_DATA) + "/../..";
    const std::string header = read_file(root + "/include/quill/messages.h");
    const std::string table = read_file(root + "/src/common/status.cpp");
    // Stops here on an unread file: without the header the loop below would have nothing to check,
    // and without the table each constant would be reported as missing.
    ASSERT_FALSE(header.empty());
    ASSERT_FALSE(table.empty());
    // Group 1 captures the constant's name. The spacing must match exactly, or a declaration is
    // passed over.
    const std::regex constant("constexpr const char \\*(MSG_[A-Z0-9_]+)");
    int count = 0;
    for (std::sregex_iterator i(header.begin(), header.end(), constant), end; i != end; ++i) {
        // For MSG_DC_RANGE this is "{MSG_DC_RANGE, ERROR_". The brace and the comma keep a name
        // from matching inside a longer one.
        const std::string row = "{" + (*i)[1].str() + ", ERROR_";
        EXPECT_NE(table.find(row), std::string::npos) << (*i)[1] << " has no identity";
        // The first and last finds agree when the row occurs once. They also agree when it is
        // absent, which the check above reports.
        EXPECT_EQ(table.find(row), table.rfind(row)) << (*i)[1] << " twice";
        count++;
    }
    // Guards against a pattern that has stopped matching the header, which would let the loop pass
    // with little or nothing checked.
    EXPECT_GT(count, 50);
    // texts that share an identity, and texts of no identity
    EXPECT_EQ(error_of_text(MSG_DC_RANGE), ERROR_COEFFICIENT_RANGE);
    EXPECT_EQ(error_of_text(MSG_AC_RANGE), ERROR_COEFFICIENT_RANGE);
    EXPECT_EQ(error_of_text(MSG_SET_TOO_FEW), ERROR_TOO_FEW_INPUTS);
    EXPECT_EQ(error_of_text(MSG_PAYLOAD_WARNING), ERROR_RELATIVE_PAYLOAD);
    // An unlisted text, the empty one included, still gets a code of its own kind and not
    // ERROR_NONE.
    EXPECT_EQ(error_of_text("Some other text."), ERROR_OTHER);
    EXPECT_EQ(error_of_text(""), ERROR_OTHER);
}

TEST(ErrorCode, FailedCallsCarryTheirCode) {
    Status st;
    status_no_memory(&st, 12345); // the formatted text
    EXPECT_EQ(st.code, ERROR_OUT_OF_MEMORY);
    EXPECT_STREQ(error_name(st.code), "outOfMemory");
    // Success has to reset the code along with the flag, since the same Status is used again from
    // call to call.
    status_ok(&st);
    EXPECT_EQ(st.failed, 0);
    EXPECT_EQ(st.code, ERROR_NONE);

    // The null pointer only says that the call failed; the reason is in the Status.
    uint32_t *columns = submatrix_columns(4, 40, &st);
    EXPECT_EQ(columns, nullptr);
    EXPECT_EQ(st.code, ERROR_CANNOT_GENERATE);

    const uint8_t pixels[64] = {};
    // Room for an 8 by 8 picture. Both arrays stay uninitialised, as the calls below are expected
    // to refuse and the test reads neither.
    double p[64], q[64];
    const CostCall call{};
    // The picture size is valid here, so the refusal comes from the -1.0.
    EXPECT_EQ(s_uniward(pixels, 8, 8, -1.0, p, q, &call, &st), 1);
    EXPECT_EQ(st.code, ERROR_SIGMA);
    // The Status still holds ERROR_SIGMA from the call before, so the next check also shows that a
    // new failure replaces an old code.
    EXPECT_EQ(hill(pixels, -1, 8, p, q, &call, &st), 1);
    EXPECT_EQ(st.code, ERROR_PICTURE_SIZE);
}

} // namespace
