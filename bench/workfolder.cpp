/*
 * Makes a private temporary folder for one controller run, writes the start-up settings file and a
 * configuration into it, and deletes it in the destructor unless BENCH_KEEP is 1.
 */
#include "workfolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "benchenv.h"
#include "configfile.h"
#include "store.h"

namespace quibrano::bench {

WorkFolder::WorkFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used when it is set and not empty. mkdtemp replaces the XXXXXX in place, hence
  // data(); on failure path_ stays empty.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quibrano-bench-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  if (EnvInt("BENCH_KEEP", 0) == 1) {
    Say("kept " + path_);
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool WorkFolder::WriteSettings(const SettingsLines& lines, std::string* error) const {
  const std::string labels[8] = {"REL 1", "REL 2", "REL 3", "REL 4", "REL 5", "REL 6", "K1", "K2"};
  std::ofstream out(File("relf.ini"), std::ios::binary | std::ios::trunc);
  // CRLF line ends. The order is name, password, port, the eight labels, then the remote flag:
  // twelve lines.
  out << lines.configName << "\r\n" << lines.password << "\r\n" << lines.port << "\r\n";
  for (const auto& label : labels) out << label << "\r\n";
  out << (lines.remoteOn ? "1" : "0") << "\r\n";
  out.close();
  // Checked after close because close flushes the buffered lines.
  if (!out) {
    *error = "cannot write " + File("relf.ini") + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WorkFolder::WriteConfig(const Store& store, const std::string& name, std::string* error) const {
  // The copy keeps the caller's ConfigName unchanged while the written one points into the folder.
  Store named = store;
  named.ConfigName = File(name);
  const FileResult result = SaveConfig(named);
  // A result that tests true carries the failure text.
  if (result) {
    *error = "cannot write " + File(name) + ": " + result->text;
    return false;
  }
  return true;
}

}  // namespace quibrano::bench
