// The local check of a file before it goes to a printer: sliced G-code, or a 3MF project that
// holds one, with layer markers and extrusion.
#pragma once

#include "core/params.hpp"

namespace bridge {

struct PrintFileCheck {
  std::uintmax_t file_size = 0;
  bool has_layer_marker = false;
  bool has_extrusion = false;
  bool project = false;     // a .3mf project
  std::string plate_entry;  // its G-code entry, "Metadata/plate_1.gcode"
  bool passed() const { return has_extrusion; }
};

// Errors: FILE_NOT_FOUND, UNSUPPORTED_FORMAT (neither .gcode nor .3mf), EMPTY_FILE, NOT_GCODE (a
// model or other binary under a G-code name), NOT_SLICED (a project without G-code).
PrintFileCheck check_print_file(const fs::path& file);

}  // namespace bridge
