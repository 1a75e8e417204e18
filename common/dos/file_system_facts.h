// The file system under a DOS directory and the room left on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The file system that holds an existing directory: its device, the bytes free to this user and
// the host path looked at. False when it cannot be told.
bool FileSystemOf(std::string_view dosDirectory, std::uint64_t& device, std::uint64_t& freeBytes,
                  std::string& hostPath);
