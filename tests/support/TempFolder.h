/*
 * Names a directory from a prefix and one random number, creates it on construction and hands out
 * paths inside it.
 */
#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything
// in it when the test ends.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tessaroth-test-")
        : dir_(std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(dir_);
    }
    ~TempFolder() {
        // The overload with an error code reports failure without throwing; an exception leaving
        // the destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would name the same folder, and whichever object died first would delete it under the
    // other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string Get(const std::string& name) const {
        // A file that can't be opened reads as an empty string.
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path dir_;
};
