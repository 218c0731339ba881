#include "port/net/raw_tcp_line.h"

namespace tervane::port {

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
