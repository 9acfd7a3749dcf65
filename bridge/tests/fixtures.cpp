// The test fixtures: temporary folders, cubes as binary STL, a glTF box and a test picture.
#include "fixtures.hpp"

#include <zip.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bridge_test {

// mkdtemp replaces the trailing XXXXXX of the pattern in place and creates the folder, so the
// pattern's own buffer ends up holding the new path. A failure throws, so a TempDir never exists
// without its folder.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "bridge-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The unit cube's corners are scaled by s and moved by o: with s = 20 and o = {0, 0, 0}, corner 6
// becomes (20, 20, 20).
std::vector<Triangle> cube(float s, Point o) {
  Point v[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (auto& p : v)
    for (int k = 0; k < 3; ++k) p[k] = p[k] * s + o[k];
  // Two triangles for each side, bottom first and top second. Each is wound so that its normal
  // points out: bottom {0, 2, 1} gives (1,1,0) × (1,0,0) = (0,0,-1). holed_cube relies on the top
  // pair sitting at indices 2 and 3.
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<Triangle> out;
  for (auto& f : faces) out.push_back({v[f[0]], v[f[1]], v[f[2]]});
  return out;
}

std::vector<Triangle> holed_cube(float side) {
  auto t = cube(side);
  // Without the top pair, 10 triangles remain, and the four edges of the top square are each used
  // by one face only.
  t.erase(t.begin() + 2, t.begin() + 4);  // the top face
  return t;
}

std::vector<Triangle> flipped(std::vector<Triangle> triangles) {
  // Swapping the second and third corners reverses the winding. The list is taken by value, so the
  // caller's copy stays as it was.
  for (auto& t : triangles) std::swap(t[1], t[2]);
  return triangles;
}

std::vector<Triangle> joined(std::vector<Triangle> a, const std::vector<Triangle>& b) {
  // Vertices are not merged: the two lists only share the points they already have exactly in
  // common.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A cell (i, j) on a side yields two triangles, so the cube has 6 × n × n × 2 = 12 n² faces. Their
// normal follows the first edge vector crossed with the second.
std::vector<Triangle> tessellated_cube(float side, int n, Point origin) {
  // Each side of the unit cube as a corner and two edge vectors, counter-clockwise seen from outside.
  const float sides[6][3][3] = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                                {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
                                {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::vector<Triangle> out;
  for (const auto& s : sides)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // The point at u/n along the first edge vector and v/n along the second. With side 10 and
        // n 2, at(1, 2) on the first side is 10 × ((0,1,0) × 0.5 + (1,0,0) × 1) = (10, 5, 0).
        // Neighbouring cells compute a shared corner from the same integers, so their points match
        // exactly.
        auto at = [&](int u, int v) {
          Point p;
          for (int k = 0; k < 3; ++k)
            p[k] = origin[k] + side * (s[0][k] + s[1][k] * float(u) / float(n) + s[2][k] * float(v) / float(n));
          return p;
        };
        out.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        out.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  return out;
}

std::vector<Triangle> uv_sphere(float radius, int rings, int segments) {
  auto point = [&](int r, int s) -> Point {
    // Exact poles make every segment's fan meet at one vertex.
    if (r == 0) return {0, 0, radius};
    if (r == rings) return {0, 0, -radius};
    // The s % segments wrap makes s = segments the very point of s = 0, which closes the seam
    // without a gap.
    double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
    return {float(radius * std::sin(theta) * std::cos(phi)), float(radius * std::sin(theta) * std::sin(phi)),
            float(radius * std::cos(theta))};
  };
  std::vector<Triangle> out;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      Point a = point(r, s), b = point(r + 1, s), c = point(r + 1, s + 1), d = point(r, s + 1);
      // In the first ring a and d are both the north pole, and in the last ring b and c are both
      // the south pole, so the degenerate triangle is skipped. That gives segments × (2 rings − 2)
      // faces: rings 2 and segments 4 give 8.
      if (r > 0) out.push_back({a, b, d});
      if (r < rings - 1) out.push_back({b, c, d});
    }
  return out;
}

void write_text_stl(const fs::path& path, const std::vector<Triangle>& triangles) {
  std::ofstream out(path);
  out.precision(9);  // enough digits for every float to read back as itself
  out << "solid fixture\n";
  for (const auto& t : triangles) {
    // Every normal is written as zero, so a reader has only the winding to go by.
    out << "facet normal 0 0 0\nouter loop\n";
    for (const auto& p : t) out << "vertex " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    out << "endloop\nendfacet\n";
  }
  out << "endsolid fixture\n";
}

// The layout is an 80-byte header, a 32-bit triangle count, then 50 bytes per triangle: a 12-byte
// normal, three 12-byte vertices and a 2-byte attribute field. Numbers are written as they lie in
// memory.
void write_binary_stl(const fs::path& path, const std::vector<Triangle>& triangles) {
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  // The header is zeroed first, so the bytes after the text stay zero.
  std::strncpy(header, "bridge test fixture", sizeof header);
  out.write(header, sizeof header);
  auto count = static_cast<std::uint32_t>(triangles.size());
  out.write(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : triangles) {
    float normal[3] = {0, 0, 0};
    out.write(reinterpret_cast<const char*>(normal), sizeof normal);
    for (const auto& p : t) out.write(reinterpret_cast<const char*>(p.data()), 12);
    std::uint16_t attributes = 0;
    out.write(reinterpret_cast<const char*>(&attributes), 2);
  }
}

// The temporary stream writes and closes the file within this one statement. A failure goes
// unreported.
void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void write_glb_box(const fs::path& path, float x, float y, float z, int json_short_by) {
  std::string bin;
  auto put = [&bin](const void* p, std::size_t n) { bin.append(static_cast<const char*>(p), n); };
  const float corners[8][3] = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
  // Eight corners of 12 bytes make the first 96 bytes of the binary chunk, and 36 two-byte indices
  // the next 72. Together they give the 168 bytes, and the two views, that the JSON names.
  for (const auto& c : corners) put(c, 12);
  const std::uint16_t faces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  put(faces, sizeof faces);
  // The max of the position accessor is written by std::to_string with six decimals: 0.25 becomes
  // "0.250000". The JSON is then padded with spaces until its length plus json_short_by is a
  // multiple of 4. For a 601-byte JSON, short_by 0 pads to 604, and short_by 1 pads to 603.
  std::string gltf =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[)" +
      std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
      R"(]},{"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}],)"
      R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":72}],)"
      R"("buffers":[{"byteLength":168}]})";
  while ((gltf.size() + json_short_by) % 4) gltf.push_back(' ');
  while (bin.size() % 4) bin.push_back('\0');
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // The total length counts the 12-byte file header, two 8-byte chunk headers and both chunks. A
  // 604-byte JSON gives 12 + 8 + 604 + 8 + 168 = 800. "BIN\0" is built with an explicit length of
  // 4 because the literal would otherwise stop at its NUL.
  std::string glb = "glTF" + u32(2) + u32(static_cast<std::uint32_t>(12 + 8 + gltf.size() + 8 + bin.size())) +
                    u32(static_cast<std::uint32_t>(gltf.size())) + "JSON" + gltf +
                    u32(static_cast<std::uint32_t>(bin.size())) + std::string("BIN\0", 4) + bin;
  write_bytes(path, glb);
}

std::string mesh_xml(const std::vector<Triangle>& triangles) {
  std::string vertices, faces;
  std::size_t next = 0;
  // Each triangle gets three vertices of its own, so triangle k names vertices 3k, 3k + 1 and 3k +
  // 2.
  for (const Triangle& t : triangles) {
    for (const Point& p : t) {
      char buf[128];
      // Nine significant digits let each float read back as itself. The floats reach snprintf as
      // doubles.
      std::snprintf(buf, sizeof buf, "<vertex x=\"%.9g\" y=\"%.9g\" z=\"%.9g\"/>", p[0], p[1], p[2]);
      vertices += buf;
    }
    faces += "<triangle v1=\"" + std::to_string(next) + "\" v2=\"" + std::to_string(next + 1) + "\" v3=\"" +
             std::to_string(next + 2) + "\"/>";
    next += 3;
  }
  return "<mesh><vertices>" + vertices + "</vertices><triangles>" + faces + "</triangles></mesh>";
}

void write_3mf(const fs::path& path, const std::string& model_xml) {
  int error = 0;
  // ZIP_TRUNCATE replaces whatever archive is already at the path.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot create " + path.string());
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>)";
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>)"
      R"(</Relationships>)";
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                   {"_rels/.rels", &rels},
                                   {"3D/3dmodel.model", &model_xml}}) {
    // With its last argument 0, libzip neither copies nor frees the text; it reads the text at
    // zip_close. types, rels and the caller's model_xml all outlive that close.
    zip_source_t* source = zip_source_buffer(zip, text->data(), text->size(), 0);
    if (!source || zip_file_add(zip, name, source, ZIP_FL_OVERWRITE) < 0) {
      // A source that could not be added still belongs to this code, so it is freed here.
      // zip_discard then drops the archive without writing it.
      zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  if (zip_close(zip) != 0) {
    // A failed zip_close leaves the archive open, and zip_discard releases it.
    zip_discard(zip);
    throw std::runtime_error("cannot write " + path.string());
  }
}

void write_test_image(const fs::path& path) {
  // The image is 3 channels of 8 bits at 30 each. The disc, of radius 14 around (32, 24), spans x
  // 18 to 46 and y 10 to 38, so it lies wholly inside. Its colour is in OpenCV's blue-green-red
  // order.
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar(30, 30, 30));
  cv::circle(image, {32, 24}, 14, cv::Scalar(40, 200, 240), cv::FILLED);
  // The format follows the path's extension, and the result of imwrite is not checked.
  cv::imwrite(path.string(), image);
}

}  // namespace bridge_test
