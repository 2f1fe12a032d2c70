// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mimesplit::test {

class TScratchDir {
 public:
  // Made under the system's temporary folder, named prefix-XXXXXX.
  explicit TScratchDir(std::string_view prefix = "mimesplit-test");
  // Entries a test left without owner permissions are given them first, so
  // nothing stays behind.
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Files by a name relative to the directory.
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;  // anything there, a dangling link included

 private:
  std::filesystem::path path_;
};

// Whole files; both throw std::runtime_error when the file cannot be used.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mimesplit::test
