// The parameters of a run: typed access to the JSON object, the input file and the output file.
#pragma once

#include "core/error.hpp"
#include "core/files.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

using nlohmann::json;

// How an action names the file it writes.
struct OutputName {
  // Follows the input's name without its extension, and brings the extension: "_repaired.stl".
  // The default name never replaces an existing file: "_2", "_3", ... go before the extension. It
  // is reserved when the run starts, so that a run started meanwhile takes the next number.
  std::string suffix;
  // The parameter through which the caller may name the file itself; empty when it cannot.
  std::string file_key = "output";
  // A parameter that may name the default name's folder instead of the input's own folder.
  std::string folder_key;
  // The formats the action can write, by lower-case extension (UNSUPPORTED_FORMAT for the others);
  // any format when absent.
  bool (*writable)(const std::string& extension) = nullptr;
  // Extensions of files the action writes beside the output under the same stem ("stl", "glb"):
  // the default name is numbered until every one of them is free too, and a named output whose
  // siblings exist is refused (OUTPUT_EXISTS).
  std::vector<std::string> siblings = {};
  // A second file the action reads (boolean's B): refused as the output like the input.
  fs::path other_input = {};
};

// Typed, defaulted access to the parameter object. A present key of the wrong type is an error
// (INVALID_PARAMS); a key that is absent or null takes the default.
class Params {
 public:
  explicit Params(const json& object) : object_(object) {}

  const json* find(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  std::string string_or(const std::string& key, const std::string& fallback) const;
  std::optional<double> number(const std::string& key) const;
  double number_or(const std::string& key, double fallback) const;
  bool boolean_or(const std::string& key, bool fallback) const;
  // The key must hold an object when present.
  const json* object(const std::string& key) const;
  const json* array(const std::string& key) const;

  // "input" (or another key) naming an existing regular file.
  fs::path input_file(const std::string& key = "input") const;

  // Where the action writes its result: the file the caller named, or else the input's name and
  // `name.suffix` in the input's folder, numbered when taken and reserved. The format and the
  // folder are checked before any work, the folder is made, and the inputs themselves are
  // refused, so that a run never destroys what it reads. Siblings are the same path with their
  // extensions (`replace_extension`); the run writes only these names (core/files.hpp).
  fs::path output_file(const fs::path& input, const OutputName& name) const;

 private:
  const json& object_;
};

[[noreturn]] void invalid_param(const std::string& key, const std::string& expected);

// A number parameter that must lie in [lo, hi] when given; `fallback` when absent.
double number_in_range(const Params& params, const std::string& key, double fallback, double lo, double hi);
// A whole number in [lo, hi]; a fraction is refused like any other wrong value.
int integer_in_range(const Params& params, const std::string& key, int fallback, int lo, int hi);
// A text parameter from a fixed list; `fallback` when absent.
std::string choice(const Params& params, const std::string& key, const std::string& fallback,
                   std::initializer_list<const char*> allowed);

}  // namespace bridge
