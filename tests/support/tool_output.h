// The standard output of a shell command (a reading tool such as pdfinfo or pdftotext),
// its standard error dropped; empty when it cannot be started.
#pragma once

#include <cstdio>
#include <string>

namespace testing_support {

inline std::string ToolOutput(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace testing_support
