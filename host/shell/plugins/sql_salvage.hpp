#pragma once
// The rows that still read, copied out of a damaged SQLite file into a fresh database.
#include <sqlite3.h>

#include <filesystem>

namespace shell::plugins {

struct Salvage {
  long long kept = 0;  ///< rows stored in the fresh database
  long long lost = 0;  ///< rows the damaged file shows to exist that could not be read or stored
};

/// Copies every ordinary table of the database file `damaged` into the empty database `fresh`: the
/// table as its own statement created it, then each of its rows that still reads, under its rowid. A
/// row that fails is skipped, and so is a table that cannot be created; the file itself is only
/// read (a journal beside it is not rolled back into it). Full-text tables and indexes are not
/// copied: they are made again from the rows.
Salvage salvage_rows(const std::filesystem::path& damaged, sqlite3* fresh);

}  // namespace shell::plugins
