/*
 * Checks that error codes are turned into the system's text, a specific message or a numbered
 * fallback.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvane {
namespace {

TEST(ErrorText, SystemCodesCarryTheirNumber) {
    std::string expected = std::string(std::strerror(2)) + " (2)";
    EXPECT_STREQ(ErrorText(2), expected.c_str());
}

// 30016 has a message, which carries no number, unlike the fallback.
TEST(ErrorText, CodesWithoutTextGiveTheFallback) {
    EXPECT_STREQ(ErrorText(30013), "An unknown error has occured. (30013)");
    EXPECT_STREQ(ErrorText(30100), "An unknown error has occured. (30100)");
    EXPECT_STREQ(ErrorText(30016), "The keyhash is not 32 characters in length.");
}

}  // namespace
}  // namespace orvane
