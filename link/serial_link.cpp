#include "link/serial_link.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "common/received_bytes.h"
#include "link/line_event_text.h"
#include "link/option_tables.h"

namespace tervane::link {

using port::PortError;
using port::Status;

std::string settingsText(const SerialState &state) {
  return state.strSerialBaudRate + "," + state.strSerialParity.substr(0, 1) + "," +
         state.strSerialDataBits + "," + state.strSerialStopBits;
}

void SerialLink::Load() {
  for (const OptionTable &table : optionTables()) {
    if (table.filledAtLoad)
      for (std::string_view item : table.items)
        controls_.addItem(table.list, std::string(item));
    controls_.selectIndex(table.list, table.defaultIndex);
  }
}

void SerialLink::SaveSerialTab() {
  // Each capture on its own: a list that cannot be read leaves its field as it was.
  auto index = [&](List list) { return controls_.selectedIndex(list); };
  auto text = [&](List list, std::string &field) {
    if (auto t = controls_.selectedText(list))
      field = *t;
  };
  auto small = [&](List list, std::int16_t &field, int offset) {
    if (auto i = index(list))
      field = static_cast<std::int16_t>(*i + offset);
  };

  small(List::Port, state_.intSerialPort, 1);
  text(List::BaudRate, state_.strSerialBaudRate);
  text(List::Parity, state_.strSerialParity);
  text(List::DataBits, state_.strSerialDataBits);
  text(List::StopBits, state_.strSerialStopBits);
  if (auto i = index(List::FlowControl))
    state_.intSerialFlowControl = std::to_string(*i);
  small(List::InputTerminator, state_.intSerialInputTerm, 0);
  small(List::OutputTerminator, state_.intSerialOutputTerm, 0);
  small(List::DTR, state_.intDTR, 0);
  small(List::RTS, state_.intRTS, 0);
}

namespace {

Status flowControlCode(const std::string &text, std::int32_t &code) {
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, code);
  if (ec != std::errc() || ptr != end || text.empty())
    return PortError{EINVAL, "Invalid flow-control code \"" + text + "\""};
  return port::Ok{};
}

// One attempt at opening with the captured configuration; the first step
// that fails ends it.
Status openAttempt(port::CommControl &comm, const SerialState &state) {
  auto isOpen = comm.PortOpen();
  if (!isOpen.ok())
    return isOpen.error();
  if (isOpen.value())
    if (auto s = comm.SetPortOpen(false); !s.ok())
      return s;

  std::int32_t handshaking = 0;
  if (auto s = comm.SetSettings(settingsText(state)); !s.ok())
    return s;
  if (auto s = comm.SetDTREnable(state.intDTR != 0); !s.ok())
    return s;
  if (auto s = comm.SetEOFEnable(false); !s.ok())
    return s;
  if (auto s = flowControlCode(state.intSerialFlowControl, handshaking); !s.ok())
    return s;
  if (auto s = comm.SetHandshaking(handshaking); !s.ok())
    return s;
  if (auto s = comm.SetInBufferSize(512); !s.ok())
    return s;
  if (auto s = comm.SetInputLen(0); !s.ok())
    return s;
  if (auto s = comm.SetInputMode(0); !s.ok())
    return s;
  if (auto s = comm.SetNullDiscard(true); !s.ok())
    return s;
  if (auto s = comm.SetOutBufferSize(512); !s.ok())
    return s;
  if (auto s = comm.SetRThreshold(0); !s.ok())
    return s;
  if (auto s = comm.SetRTSEnable(state.intRTS != 0); !s.ok())
    return s;
  if (auto s = comm.SetSThreshold(0); !s.ok())
    return s;
  if (auto s = comm.SetCommPort(state.intSerialPort); !s.ok())
    return s;
  return comm.SetPortOpen(true);
}

} // namespace

void SerialLink::SetCommPortMode(std::int16_t portStatus) {
  // A CR that ended the last session must not swallow an LF that starts
  // the next one: each open or close starts the folding afresh.
  folder_.reset();
  // At most four attempts: the first and three repeats, with no pause.
  for (std::int16_t counter = 0;; ++counter) {
    state_.strSerialLastError.clear();
    Status outcome =
        portStatus == kPortTrue ? openAttempt(comm_, state_) : comm_.SetPortOpen(false);
    if (outcome.ok())
      return;
    const PortError &e = outcome.error();
    failed(e);
    if (counter > 2)
      return;
    // If even closing fails there is nothing sensible left to try, and the
    // text of the failure that got us here is the useful one.
    if (!comm_.SetPortOpen(false).ok())
      return;
  }
}

void SerialLink::Tick() {
  UpdateSerialStatus();
  CheckForSerialCommand();
}

void SerialLink::UpdateSerialStatus() {
  if (auto open = comm_.PortOpen(); open.ok()) {
    if (!open.value())
      controls_.setSerialLabel("Serial port currently closed");
    else if (auto port = comm_.CommPort(); port.ok())
      controls_.setSerialLabel("Serial port currently open on COM" + std::to_string(port.value()));
  }

  const bool error = !state_.strSerialLastError.empty();
  controls_.setErrorColour(error ? kRed : kGreen);
  controls_.setErrorLabel(error ? state_.strSerialLastError : "No errors");
  controls_.setSendEnabled(!error);
  controls_.setCommandEnabled(!error);

  if (auto settings = comm_.Settings(); settings.ok())
    controls_.setSettingsLabel(settings.value());
}

void SerialLink::CheckForSerialCommand() {
  auto count = comm_.InBufferCount();
  if (!count.ok() || count.value() == 0)
    return;
  std::string taken;
  if (auto input = comm_.Input(); input.ok())
    taken = std::move(input.value());
  // Logged before it is shown, so that whatever reached the area is in the
  // file even if the program dies right after.
  logReceived(taken);
  std::vector<port::ReadTime> times;
  if (auto read = comm_.InputTimes(); read.ok())
    times = std::move(read.value());
  std::vector<port::ReadTime> shown;
  std::string folded = folder_.foldTimed(std::move(taken), times, shown);
  controls_.timeIncoming(shown);
  controls_.appendIncoming(folded);
}

std::optional<LogError> SerialLink::startLog(const std::string &path) {
  if (auto failed = log_.open(path))
    return failed;
  logFailure_.reset();
  loggedLineEnd_ = true;
  return std::nullopt;
}

void SerialLink::logReceived(std::string_view text) {
  if (text.empty())
    return;
  if (auto failed = log_.write(text))
    logFailure_ = std::move(failed);
  loggedLineEnd_ = text.back() == '\n' || text.back() == '\r';
}

void SerialLink::logGap(const std::string &mark) {
  // A line of its own, between what the device sent before and after.
  logReceived((loggedLineEnd_ ? "" : "\n") + mark + "\n");
}

void SerialLink::stopLog() {
  log_.close();
  logFailure_.reset();
}

namespace {

bool knownOpen(const port::CommControl &comm) {
  auto open = comm.PortOpen();
  return open.ok() && open.value();
}

} // namespace

void SerialLink::SendCommand() {
  if (!knownOpen(comm_))
    return;

  std::string command;
  if (auto text = controls_.commandText()) {
    // Only the space character is trimmed; tabs and the rest are the user's.
    const auto first = text->find_first_not_of(' ');
    if (first != std::string::npos)
      command = text->substr(first, text->find_last_not_of(' ') - first + 1);
  }

  const std::size_t length = command.size();
  switch (state_.intSerialOutputTerm) {
  case 0:
    command += '\r';
    break;
  case 1:
    command += '\n';
    break;
  default:
    command += "\r\n";
    break;
  }
  // A write the component refuses is dropped without a message. What was
  // written is kept for recall as it went out, trimmed: the spaces that were
  // never sent would only make one command look like two.
  if (comm_.SetOutput(command).ok()) {
    command.resize(length);
    history_.record(std::move(command));
  }
}

void SerialLink::SendControl(char code) {
  if (knownOpen(comm_))
    (void)comm_.SetOutput(std::string(1, code));
}

void SerialLink::SendBreak() {
  if (breaking_ || !knownOpen(comm_))
    return;
  if (Status s = comm_.SetBreak(true); !s.ok()) {
    failed(s.error());
    return;
  }
  breaking_ = true;
  controls_.after(kBreakLength, [this] { endBreak(); });
}

void SerialLink::endBreak() {
  breaking_ = false;
  // A port closed meanwhile ended the break with it.
  if (!knownOpen(comm_))
    return;
  if (Status s = comm_.SetBreak(false); !s.ok())
    failed(s.error());
}

void SerialLink::failed(const PortError &error) {
  state_.strSerialLastError = std::to_string(error.number) + " - " + error.description;
}

void SerialLink::OnComm() {
  auto code = comm_.CommEvent();
  if (!code.ok())
    return;
  // The device is back (or has come where an open found none): it is opened
  // as the last Open Connection opened it, with the record captured then;
  // selections made since are not taken. Its outcome is an open port and no
  // error, or the failure's text while the component waits on.
  if (code.value() == port::kEventDeviceReturned) {
    SetCommPortMode(kPortTrue);
    if (state_.strSerialLastError.empty() && portIsOpen())
      markReopened(clock_());
    return;
  }
  // The gap is marked where it happened in what the device sent: after
  // what the component still holds from before the loss, which the next
  // tick would otherwise put after the mark.
  if (code.value() == port::kEventDeviceLost || code.value() == port::kEventDeviceGone) {
    CheckForSerialCommand();
    markDisconnected(clock_());
  }
  if (auto text = lineEventText(code.value()))
    state_.strSerialLastError = std::string(*text);
}

std::string clockText(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(
      time_point_cast<system_clock::duration>(floor<std::chrono::seconds>(at)));
  const auto millis = duration_cast<milliseconds>(at - floor<std::chrono::seconds>(at)).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

bool SerialLink::portIsOpen() const {
  const auto open = comm_.PortOpen();
  return open.ok() && open.value();
}

std::string SerialLink::portName() const {
  // As the Port list names it; the component's number once it is open.
  std::int16_t number = state_.intSerialPort;
  if (auto port = comm_.CommPort(); port.ok())
    number = port.value();
  return "COM" + std::to_string(number);
}

void SerialLink::markOpened() {
  gapMark_.clear();
  const std::string time = clockText(clock_());
  if (!state_.strSerialLastError.empty()) {
    controls_.markIncoming(portName() + " open failed at " + time + ": " +
                           state_.strSerialLastError);
    return;
  }
  std::string settings;
  if (auto read = comm_.Settings(); read.ok())
    settings = read.value() + " ";
  controls_.markIncoming(portName() + " opened " + settings + "at " + time);
}

void SerialLink::markClosed() {
  gapMark_.clear();
  controls_.markIncoming(portName() + " closed at " + clockText(clock_()));
}

void SerialLink::markDisconnected(std::chrono::system_clock::time_point at) {
  gapMark_ = portName() + " disconnected " + clockText(at);
  controls_.markIncoming(gapMark_);
  logGap(gapMark_);
}

void SerialLink::markReopened(std::chrono::system_clock::time_point at) {
  const std::string again = portName() + " open again " + clockText(at);
  // A log cannot take back its last line: the return is a line of its own.
  logGap(again);
  if (gapMark_.empty()) {
    controls_.markIncoming(again);
    return;
  }
  controls_.amendLastMark(gapMark_ + ", open again " + clockText(at));
  gapMark_.clear();
}

} // namespace tervane::link
