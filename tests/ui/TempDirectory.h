#pragma once
// A fresh temporary directory made current for the lifetime of the object;
// the previous current directory is restored and the directory removed after.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace sondrell::ui::test {

class CurrentTempDirectory {
public:
    CurrentTempDirectory() : previous(std::filesystem::current_path()) {
        // Test processes run in parallel, each with its own directories.
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("sondrell-ui-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~CurrentTempDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    CurrentTempDirectory(const CurrentTempDirectory&) = delete;
    CurrentTempDirectory& operator=(const CurrentTempDirectory&) = delete;

    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
    }

private:
    std::filesystem::path previous;
    std::filesystem::path path;
};

}  // namespace sondrell::ui::test
