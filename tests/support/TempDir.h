// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
public:
    // mkdtemp fills in the trailing XXXXXX inside `pattern`'s buffer and creates the directory; on
    // failure it throws, so a constructed TempDir always has a real directory.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pexilo-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing; anything that cannot be
        // removed is left behind silently.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Only joins the name onto the path; nothing is created on disk.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path) {
    // Binary mode keeps bytes unchanged; a missing file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
    // Creates or truncates the file; write errors are ignored.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
