#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include "support/files.hpp"

namespace zarn::test {

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string nul_joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece + '\0';
  return out;
}

// A fake /proc tree: processes with exe links, command lines, environments and socket fds.
class ProcFixture {
 public:
  explicit ProcFixture(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "net");
    write_file(root_ / "net" / "unix", "Num       RefCount Protocol Flags    Type St Inode Path\n");
  }
  const std::filesystem::path& root() const { return root_; }

  void add_process(const std::string& pid, const std::string& exe, const std::vector<std::string>& cmdline,
                   const std::vector<std::string>& environ = {}, const std::vector<std::string>& socket_inodes = {}) {
    auto dir = root_ / pid;
    std::filesystem::create_directories(dir / "fd");
    std::filesystem::create_symlink(exe, dir / "exe");
    write_file(dir / "cmdline", nul_joined(cmdline));
    write_file(dir / "environ", nul_joined(environ));
    int fd = 3;
    for (const auto& inode : socket_inodes) {
      std::filesystem::create_symlink("socket:[" + inode + "]", dir / "fd" / std::to_string(fd++));
    }
  }
  void add_unix_socket(const std::string& inode, const std::string& path) {
    std::ofstream(root_ / "net" / "unix", std::ios::app)
        << "0000000000000000: 00000002 00000000 00010000 0001 01 " << inode << " " << path << "\n";
  }

 private:
  std::filesystem::path root_;
};

// A stand-in loginctl: answers each known argument list with its text, exits 1 otherwise.
// Every call is appended to `<dir>/calls`.
inline std::string write_fake_loginctl(const std::filesystem::path& dir, const std::map<std::string, std::string>& answers) {
  std::string script = "#!/bin/sh\necho \"$*\" >> '" + (dir / "calls").string() + "'\ncase \"$*\" in\n";
  for (const auto& [args, answer] : answers) script += "  '" + args + "') printf '%s\\n' '" + answer + "' ;;\n";
  script += "  *) exit 1 ;;\nesac\n";
  auto path = dir / "loginctl";
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

}  // namespace zarn::test
