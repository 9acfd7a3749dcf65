// The mends are those that PrusaSlicer, the browsers' glTF loaders and the writers' own libraries
// make when they read such files; nothing is guessed beyond what the file states.
#include "geometry/model_mends.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace bridge {
namespace {

constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::size_t aligned(std::size_t n) { return (n + 3) / 4 * 4; }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JSON chunk whose length is not a multiple of 4 (some writers leave out the padding): the JSON is
// read to its stated length and the binary chunk taken where it lies, right after that length or at
// the next 4-byte boundary as the format places it. The file is written out again aligned.
std::optional<MendedFile> mend_glb(const std::string& bytes) {
  if (bytes.size() < 20 || u32_at(bytes, 0) != kMagic || u32_at(bytes, 16) != kJsonChunk) return std::nullopt;
  const std::size_t json_length = u32_at(bytes, 12);
  const std::size_t json_end = 20 + json_length;
  if (json_length % 4 == 0 || json_end > bytes.size()) return std::nullopt;
  std::optional<std::size_t> bin_at;
  for (std::size_t at : {json_end, aligned(json_end)})
    if (at + 8 <= bytes.size() && u32_at(bytes, at + 4) == kBinChunk && at + 8 + u32_at(bytes, at) <= bytes.size()) {
      bin_at = at;
      break;
    }

  std::string json = bytes.substr(20, json_length);
  json.resize(aligned(json.size()), ' ');
  std::string bin = bin_at ? bytes.substr(*bin_at + 8, u32_at(bytes, *bin_at)) : std::string();
  bin.resize(aligned(bin.size()), '\0');
  const std::size_t total = 12 + 8 + json.size() + (bin_at ? 8 + bin.size() : 0);
  MendedFile out;
  out.bytes.reserve(total);
  put_u32(out.bytes, kMagic);
  put_u32(out.bytes, u32_at(bytes, 4));
  put_u32(out.bytes, static_cast<std::uint32_t>(total));
  put_u32(out.bytes, static_cast<std::uint32_t>(json.size()));
  put_u32(out.bytes, kJsonChunk);
  out.bytes += json;
  if (bin_at) {
    put_u32(out.bytes, static_cast<std::uint32_t>(bin.size()));
    put_u32(out.bytes, kBinChunk);
    out.bytes += bin;
  }
  std::string what = "GLB 的 JSON 块长度 " + std::to_string(json_length) + " 字节不是 4 的倍数，已按该长度读取 JSON";
  if (bin_at) what += "，二进制块取自第 " + std::to_string(*bin_at) + " 字节";
  out.mended.push_back(std::move(what));
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Whether an OBJ index (1-based, or negative counting back from the end) names one of `count`
// elements. Text that is no number is left to the reader to judge.
bool names_one_of(std::string_view index, std::size_t count) {
  const std::string text(index);
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return true;
  const auto magnitude = static_cast<std::size_t>(value < 0 ? -value : value);
  return value != 0 && magnitude <= count;
}

struct Corner {
  std::string_view position, uv, normal;
  bool has_uv = false, has_normal = false;
};

Corner corner_of(std::string_view word) {
  Corner c;
  const std::size_t first = word.find('/');
  c.position = word.substr(0, first);
  if (first == std::string_view::npos) return c;
  const std::size_t second = word.find('/', first + 1);
  c.uv = word.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  c.has_uv = !c.uv.empty();
  if (second != std::string_view::npos) {
    c.normal = word.substr(second + 1);
    c.has_normal = !c.normal.empty();
  }
  return c;
}

// Faces whose corners name texture coordinates or normals that the file never lists: those
// references are dropped from the whole face (a face's corners name them all or none), and the face
// keeps its corners.
std::optional<MendedFile> mend_obj(const std::string& text) {
  std::size_t uvs = 0, normals = 0;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  for (std::string_view line : lines) {
    const auto words = words_of(line);
    if (words.empty()) continue;
    uvs += words[0] == "vt";
    normals += words[0] == "vn";
  }

  std::size_t faces_without_uv = 0, faces_without_normal = 0;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const auto words = words_of(line);
    std::vector<Corner> corners;
    bool drop_uv = false, drop_normal = false;
    if (!words.empty() && words[0] == "f") {
      for (std::size_t w = 1; w < words.size() && words[w][0] != '#'; ++w) {
        corners.push_back(corner_of(words[w]));
        drop_uv |= corners.back().has_uv && !names_one_of(corners.back().uv, uvs);
        drop_normal |= corners.back().has_normal && !names_one_of(corners.back().normal, normals);
      }
    }
    if (drop_uv || drop_normal) {
      faces_without_uv += drop_uv;
      faces_without_normal += drop_normal;
      out += 'f';
      for (const Corner& c : corners) {
        const bool uv = c.has_uv && !drop_uv, normal = c.has_normal && !drop_normal;
        out += ' ';
        out += c.position;
        if (uv || normal) out += '/';
        if (uv) out += c.uv;
        if (normal) out += '/', out += c.normal;
      }
      if (!line.empty() && line.back() == '\r') out += '\r';
    } else {
      out += line;
    }
    if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n')) out += '\n';
  }
  if (!faces_without_uv && !faces_without_normal) return std::nullopt;
  MendedFile mended;
  mended.bytes = std::move(out);
  if (faces_without_uv)
    mended.mended.push_back(std::to_string(faces_without_uv) + " 个面引用了文件中没有的纹理坐标，已略去这些引用");
  if (faces_without_normal)
    mended.mended.push_back(std::to_string(faces_without_normal) + " 个面引用了文件中没有的法线，已略去这些引用");
  return mended;
}

}  // namespace

std::optional<MendedFile> mend_model_file(const fs::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "obj") return mend_obj(read_all(path));
  if (extension == "glb") return mend_glb(read_all(path));
  return std::nullopt;
}

}  // namespace bridge
