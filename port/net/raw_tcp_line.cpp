#include "port/net/raw_tcp_line.h"

#include <cerrno>

namespace tervane::port {

Status RawTcpLine::setBreak(bool /*on*/) {
  // The connection carries bytes and nothing else: there is no way to ask
  // the server for a break, and no byte stands for one.
  return PortError{ENOTSUP, withContext("A raw TCP port cannot send a break; an rfc2217:// "
                                        "address to the same server can, if it speaks RFC 2217",
                                        context_)};
}

LineRead RawTcpLine::read(std::vector<std::int16_t> & /*events*/) {
  std::string_view bytes;
  switch (transport_.receive(bytes)) {
  case SocketTransport::Received::Some:
    return LineRead{LineRead::Outcome::Data, bytes, bytes.size()};
  case SocketTransport::Received::None:
    return LineRead{LineRead::Outcome::Drained, {}};
  case SocketTransport::Received::Gone:
    break;
  }
  return LineRead{LineRead::Outcome::Lost, {}};
}

} // namespace tervane::port
