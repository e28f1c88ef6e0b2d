// Files and folders that the file tests lay out for themselves, under a fresh temporary
// folder (or a given root) that is removed again at the end of the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvtest {

class FixtureDir {
  public:
    FixtureDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qvfiles.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    // Lays files out under an existing root; only what this object wrote is removed.
    explicit FixtureDir(std::string root) : path_(std::move(root)), owned_(false) {}
    ~FixtureDir() {
        std::error_code ignored;
        if (owned_ && !path_.empty()) {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(path_, ignored);
        }
        for (const std::string& written : written_) {
            std::filesystem::remove(written, ignored);
        }
    }
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes the bytes to `relative`, making the folders on the way; returns the full path.
    std::string write(const std::string& relative, const std::string& bytes) {
        const std::string full = at(relative);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!owned_) {
            written_.push_back(full);
        }
        return full;
    }
    std::string makeDir(const std::string& relative) {
        const std::string full = at(relative);
        std::filesystem::create_directories(full);
        return full;
    }
    void remove(const std::string& relative) {
        std::error_code ignored;
        std::filesystem::remove(at(relative), ignored);
    }

  private:
    std::string path_;
    bool owned_ = true;
    std::vector<std::string> written_;
};

// Takes every permission away from `path`; true when the process can then still read it
// (as root it can), so a test expects the outcome that matches its privileges.
inline bool stillReadableWithoutPermission(const std::string& path) {
    ::chmod(path.c_str(), 0);
    return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace qvtest
