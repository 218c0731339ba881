// The record of what the user chose at the last Open Connection, and the last
// error text. Integers start at 0 and texts empty; nothing is kept between
// runs.
#pragma once

#include <cstdint>
#include <string>

namespace tervane::link {

struct SerialState {
  std::int16_t intSerialPort = 0;       // port list index + 1
  std::string strSerialBaudRate;        // as listed, e.g. "9600"
  std::string strSerialParity;          // "None", "Even", "Mark", "Odd", "Space"
  std::string strSerialDataBits;        // "4" to "8"
  std::string strSerialStopBits;        // "1", "1.5", "2"
  std::string intSerialFlowControl;     // flow-control list index as decimal text
  std::int16_t intSerialInputTerm = 0;  // captured, used by nothing
  std::int16_t intSerialOutputTerm = 0; // 0 CR, 1 LF, 2 CR/LF
  std::string strSerialLastError;       // empty: no error
  std::string strSerialInputBuffer;     // declared, used by nothing
  std::string strSerialPutBack;         // declared, used by nothing
  std::int16_t intDTR = 0;              // DTR list index
  std::int16_t intRTS = 0;              // RTS list index

  friend bool operator==(const SerialState &, const SerialState &) = default;
};

} // namespace tervane::link
