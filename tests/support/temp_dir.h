// A throw-away directory for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace orvane::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string File(const std::string& relative) const;
    // Writes `content` to the relative path, creating directories on the way.
    void Write(const std::string& relative, const std::string& content) const;

  private:
    std::string path_;
};

// Writes `content` to `path`, creating its directories on the way.
void WriteFile(const std::string& path, const std::string& content);
// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace orvane::test
