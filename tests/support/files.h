#pragma once
// Whole files written and read in one call, for the unit tests and the fuzz targets.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace test {

// Makes the file hold exactly the bytes; false when it cannot be created or written in full.
inline bool WriteBytes(const std::string& path, const void* bytes, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  return WriteBytes(path, bytes.data(), bytes.size());
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
