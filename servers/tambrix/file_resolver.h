// Turns the remote file names that clients send ("%TBXDATA%/kivconfig/...")
// into files of this server, confined to their directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_options.h"

namespace tbxsrv {

class FileResolver {
 public:
  // root confines names without a variable reference; each variable's
  // directory confines the names that start with it.
  FileResolver(std::string root, std::vector<VariableMapping> mappings);

  // The real path of a regular file, or nothing when the name is malformed,
  // refers to a mapped variable elsewhere than at its start, leaves its
  // directory (.., absolute paths, symbolic links pointing outside) or the
  // file does not exist. Any other '%' is read as the client's expansion
  // reads it ("50%off.ini" is that file).
  std::optional<std::string> resolve(std::string_view remote_name) const;

 private:
  const VariableMapping *mapping(std::string_view variable) const;
  std::optional<std::string> literal(std::string_view rest) const;

  std::string root_;
  std::vector<VariableMapping> mappings_;
};

}  // namespace tbxsrv
