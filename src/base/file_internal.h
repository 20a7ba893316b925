// The path helpers shared by the two files of base/util (file_store.cpp, util.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace orvane::file_internal {

// Longest path a helper copies.
inline constexpr std::size_t kPathCopyMax = 4095;

// The file a rewrite must replace: the target of a symbolic link, else the path itself.
std::string ResolveTarget(const std::string& path);
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

}  // namespace orvane::file_internal
