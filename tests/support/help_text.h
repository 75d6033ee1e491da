// What both programs' --help must give a Linux user: lines that fit 80 columns, and an
// "Exit status:" part that names every status the program can end with.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

inline void ExpectHelpFitsAndNamesEveryStatus(const std::string& help)
{
    for (size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
    const size_t statuses = help.find("Exit status:");
    ASSERT_NE(statuses, std::string::npos);
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 ", "\n  128 + the signal"})
        EXPECT_NE(help.find(status, statuses), std::string::npos) << status;
}

}  // namespace testing_support
