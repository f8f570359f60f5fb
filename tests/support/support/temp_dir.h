#pragma once
// A fresh folder removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace tovi::testing {

class TempDir {
  public:
    // Made in `parent` (the system's temporary folder by default) under a
    // name starting with `prefix`; throws when it cannot be made.
    explicit TempDir(const std::string& prefix = "tovi-test-",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    // Tests take write permission away from folders; the removal gives it back.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tovi::testing
