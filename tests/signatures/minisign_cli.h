#pragma once
// Keys and signatures made by the real minisign program, in a temporary folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovi::test {

// Runs a program with arguments (no shell), output discarded; its exit status.
int run_program(const std::vector<std::string>& argv);

std::optional<std::filesystem::path> find_on_path(const std::string& program);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);
std::string base64(std::string_view bytes);

struct KeyPair {
    std::filesystem::path public_key, secret_key;
};

class MinisignCli {
  public:
    // Finds minisign on PATH; `available()` is false when it is missing.
    MinisignCli();
    bool available() const { return program_.has_value(); }

    // Creates a key pair without a password in `dir`.
    KeyPair generate_key(const std::filesystem::path& dir, const std::string& name) const;

    // Signs `file` into `signature`; prehashed unless `legacy`.
    void sign(const KeyPair& key, const std::filesystem::path& file,
              const std::filesystem::path& signature, const std::string& trusted_comment,
              bool legacy) const;

    // minisign -V; true when it accepts.
    bool verify(const KeyPair& key, const std::filesystem::path& file,
                const std::filesystem::path& signature) const;

  private:
    std::optional<std::filesystem::path> program_;
};

// A fresh folder removed on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tovi::test
