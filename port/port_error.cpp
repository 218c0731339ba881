/*
 * Builds the port's error values from errno numbers, with the context appended in one format.
 */
#include "port/port_error.h"

#include <cerrno>
#include <cstring>

namespace tervane::port {

PortError errnoError(int err, const std::string &context) {
  std::string text = std::strerror(err);
  if (!context.empty())
    text = withContext(text, context);
  // The hint comes after the context: EACCES with "COM3" gives "Permission denied (COM3): the user
  // may need ...".
  if (err == EACCES || err == EPERM)
    text += ": the user may need to be in the dialout group";
  return PortError{err, text};
}

std::string withContext(const std::string &text, const std::string &context) {
  return text + " (" + context + ")";
}

PortError withContext(PortError error, const std::string &context) {
  error.description = withContext(error.description, context);
  return error;
}

} // namespace tervane::port
