// Refuses an #include that reaches past the include roots: a `..` in its path, or an absolute
// path. Either finds a header the layering keeps from the including library, which then compiles
// although the include by its path from the project root ("vantomir/toss/toss_area.h") would not.
//
//   include_paths_check ROOT FOLDER...   scans the C and C++ sources under ROOT/FOLDER (those
//                                        that exist); exit 1, with file:line, for each refused
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool IsSource(const fs::path& path) {
  static const char* const kExtensions[] = {".c", ".cc", ".cpp", ".cxx",
                                            ".h", ".hh", ".hpp", ".inc"};
  std::string ext = path.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

std::string_view SkipBlanks(std::string_view s) {
  std::size_t at = s.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

// The path of an #include, #include_next or #import line, in quotes or angle brackets; empty when
// the line is none (or names a macro, which is not looked into).
std::string_view IncludedPath(std::string_view line) {
  line = SkipBlanks(line);
  if (line.empty() || line[0] != '#') return {};
  line = SkipBlanks(line.substr(1));
  bool directive = false;
  for (std::string_view word : {"include_next", "include", "import"}) {
    if (line.substr(0, word.size()) == word) {
      line = SkipBlanks(line.substr(word.size()));
      directive = true;
      break;
    }
  }
  if (!directive || line.empty() || (line[0] != '"' && line[0] != '<')) return {};
  char close = line[0] == '"' ? '"' : '>';
  std::size_t end = line.find(close, 1);
  if (end == std::string_view::npos) return {};
  return line.substr(1, end - 1);
}

// Why the path is refused, or nullptr. A backslash counts as a separator too.
const char* Refusal(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return "an absolute path";
  if (path.size() >= 2 && path[1] == ':') return "an absolute path";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return "'..'";
    start = end + 1;
  }
  return nullptr;
}

int CheckFile(const fs::path& file, const fs::path& root) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::printf("%s: cannot be read, so its includes are not known\n", file.string().c_str());
    return 1;
  }
  int refused = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view path = IncludedPath(line);
    const char* why = path.empty() ? nullptr : Refusal(path);
    if (why == nullptr) continue;
    std::printf(
        "%s:%d: #include of %.*s reaches past the include roots with %s: name the header "
        "by its path from the project root\n",
        file.lexically_relative(root).string().c_str(), number, static_cast<int>(path.size()),
        path.data(), why);
    ++refused;
  }
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: include_paths_check ROOT FOLDER...\n");
    return 2;
  }
  fs::path root = argv[1];
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    fs::path folder = root / argv[i];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && IsSource(it->path())) files.push_back(it->path());
    }
    if (ec) {
      std::printf("%s: cannot be listed: %s\n", folder.string().c_str(), ec.message().c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  int refused = 0;
  for (const fs::path& file : files) refused += CheckFile(file, root);
  std::printf("%zu source files, %d refused\n", files.size(), refused);
  return refused == 0 ? 0 : 1;
}
