// A fresh folder under the temporary directory for one test, removed with all it holds
// when the test is done, also when the test took the search permission of folders inside
// it away.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

class TempFolder {
public:
    // `prefix` names the folder (prefix-XXXXXX); `mode` is its own mode, such as 0755 for
    // a folder that runs as another user must reach.
    explicit TempFolder(const std::string& prefix, mode_t mode = 0700)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            ::chmod(path.c_str(), mode);
        }
    }
    ~TempFolder()
    {
        if (path.empty())
            return;
        std::error_code ignored;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path, ignored))
            if (e.is_directory(ignored) && !e.is_symlink(ignored))
                ::chmod(e.path().c_str(), 0755);
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // A folder `name` inside it, made when missing.
    std::filesystem::path Sub(const char* name) const
    {
        std::filesystem::create_directory(path / name);
        return path / name;
    }

    std::filesystem::path path;
};

}  // namespace testing_support
