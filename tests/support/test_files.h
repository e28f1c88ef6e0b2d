// Files and folders that tests make and read: whole file texts, a temporary folder removed with
// everything in it, the names a folder holds, and the count of the process's open descriptors.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A document of JSON members of at least `size` bytes, larger than any file a test writes it
// over unless the test says otherwise.
inline std::string sampleDocument(size_t size = 100000) {
    std::string text = "{\n";
    for (int i = 0; text.size() < size; ++i) {
        text += "   \"attribute" + std::to_string(i) + "\": " + std::to_string(i * 0.25) + ",\n";
    }
    return text + "}\n";
}

// A short account of a text for the messages of failed expectations: its size and start.
inline std::string sketch(const std::string& text) {
    return std::to_string(text.size()) + " bytes beginning \"" + text.substr(0, 12) + "\"";
}

// A new folder under /tmp (or under `parent`), removed with everything in it.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& parent = "/tmp") {
        std::string pattern = parent + "/qv_test_files_XXXXXX";
        EXPECT_NE(mkdtemp(&pattern[0]), nullptr) << parent;
        path = pattern;
    }
    ~TemporaryFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::string path;
};

// The names in a folder other than "." and "..", in the order the folder lists them.
inline std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir != nullptr) {
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            break;
        }
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return names;
}

// How many descriptors the process has open.
inline int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

}  // namespace qvtest
