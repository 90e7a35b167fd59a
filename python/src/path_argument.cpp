#include "path_argument.hpp"

#include <cerrno>

namespace py = pybind11;

namespace histseg::python {

PathArgument pathArgument(const py::object& path) {
  const py::module_ os = py::module_::import("os");
  PathArgument argument;
  argument.path = os.attr("fspath")(path);
  argument.bytes = os.attr("fsencode")(argument.path).cast<std::string>();
  // The system would take the name up to the first NUL: another file.
  if (argument.bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return argument;
}

void raiseOSError(int error, const PathArgument& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.path.ptr());
  throw py::error_already_set();
}

}  // namespace histseg::python
