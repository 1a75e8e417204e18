// Fuzzes the users.idx lookup: a name and an index file of hostile nodes, links and keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/pstring.h"
#include "fuzz/fuzz_support.h"
#include "vantomir/formats/user_files.h"

namespace {

// The name's length, the name, then the index file.
constexpr std::size_t kNameLengthAt = 0;
constexpr std::size_t kNameAt = 1;
constexpr std::string_view kIndexName = "users.idx";

// A user number found must be that of a valid node whose key is the name in upper case.
bool NamedByValidNode(const std::uint8_t* index, std::size_t size, const std::string& key,
                      std::uint16_t user) {
  for (std::size_t at = 0; at + kUserIndexNodeSize <= size; at += kUserIndexNodeSize) {
    UserIndexNode node;
    DecodeUserIndexNode(index + at, node);
    if (node.IndexKey == key && node.IndexDeleted == 0 && node.IndexUser == user) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= kNameLengthAt) return 0;
  std::size_t nameLength = std::min<std::size_t>(data[kNameLengthAt], size - kNameAt);
  std::string name(fuzz::AsText(data + kNameAt, nameLength));
  const std::uint8_t* index = data + kNameAt + nameLength;
  std::size_t indexSize = size - kNameAt - nameLength;

  fuzz::FuzzDrive::Get().WriteFile(kIndexName, index, indexSize);
  DosFile file;
  FUZZ_CHECK(file.OpenExisting("C:\\" + std::string(kIndexName), kUserIndexNodeSize).Ok());
  Looked<std::uint16_t> looked = LookUpUserInIndex(file, name);
  std::uint16_t user = looked.IsFound() ? looked.Value() : 0;
  FUZZ_CHECK(file.Close());
  if (user != 0) FUZZ_CHECK(NamedByValidNode(index, indexSize, UpperCase(name), user));

  // The whole lookup opens and closes the index itself.
  Looked<std::uint16_t> again = LookUpUser("C:\\", name);
  FUZZ_CHECK((again.IsFound() ? again.Value() : 0) == user);
  return 0;
}
