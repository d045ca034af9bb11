// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The message hook: every line the library prints reaches the host's handler,
// one call per line without its newline; without a handler the lines go to
// standard output as they always did.
#include "host/Message.h"

#include <lumImage/sh/RotationTable.h>
#include <lumImage/sh/SHReflectance.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void keep(const char* line, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

/// Runs the order analysis on a BRDF with all its energy in (l, p, q) =
/// (0, 0, 0): five lines.
void orderAnalysis() {
    const unsigned dims[3] = {21, 21, 21};
    lumImage::BrdfArray coeffs(dims);
    for (uint32_t i = 0; i < coeffs.size; ++i)
        coeffs.data[i] = lumImage::FloatPixel3<double>(0.0, 0.0, 0.0);
    coeffs[0][0][0] = lumImage::FloatPixel3<double>(2.0, 2.0, 2.0);
    lumImage::LightCoeffs light(20);
    int lightOrder = 0, brdfOrder = 0;
    lumImage::computeOrder(light, coeffs, lumImage::FloatPixel3<double>(4.0, 4.0, 4.0), lightOrder,
                           brdfOrder);
}

const char* const kOrderLines[] = {
    "BRDF coefficient norm is 4.000000 4.000000 4.000000",
    "Percentage accuracy is 100.000000 100.000000 100.000000",
    "brdfOrder is 1 1 1",
    "Light coefficient norm is 4.000000 4.000000 4.000000",
    "lightOrder is 1 1 1",
};

} // namespace

TEST(Messages, TheHandlerReceivesEveryLineAndNullRestoresStandardOutput) {
    std::vector<std::string> lines;
    lumUtil::setMessageHandler(keep, &lines);
    testing::internal::CaptureStdout();
    orderAnalysis();
    EXPECT_FALSE(lumImage::initializeReflectance("/nonexistent/rotations.txt", nullptr));
    lumUtil::postMessage("two\nlines\n");
    lumUtil::postMessage("no newline %d", 3);
    lumUtil::postMessage("\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a line went around the handler";
    std::vector<std::string> expected(std::begin(kOrderLines), std::end(kOrderLines));
    expected.insert(expected.end(),
                    {"Failed to load spherical harmonic matrix file /nonexistent/rotations.txt.",
                     "two", "lines", "no newline 3", ""});
    EXPECT_EQ(lines, expected);

    // The default again: the same lines, each with its newline, on standard
    // output.
    lumUtil::setMessageHandler(nullptr, &lines);
    lines.clear();
    testing::internal::CaptureStdout();
    orderAnalysis();
    std::string text;
    for (const char* l : kOrderLines)
        text += std::string(l) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
    EXPECT_TRUE(lines.empty());
}
