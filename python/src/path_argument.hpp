// Path arguments of the module's functions: str, bytes or os.PathLike, as os.fspath
// takes them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace histseg::python {

struct PathArgument {
  pybind11::object path;  // what os.fspath gave: named by OSError
  std::string bytes;      // os.fsencode of it: opened, and names the file in messages
};

// TypeError for anything but a path, ValueError for one with a NUL byte (as open()).
PathArgument pathArgument(const pybind11::object& path);

// Raises OSError (FileNotFoundError, IsADirectoryError, ...) for `error` naming `path`.
[[noreturn]] void raiseOSError(int error, const PathArgument& path);

}  // namespace histseg::python
