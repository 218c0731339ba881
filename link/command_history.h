// The commands sent in this run, for Up and Down in the command box, as a
// shell keeps them: each command once (sent again, it moves to the newest
// place), nothing kept between runs.
//
// Browsing goes from the line being typed (the draft) to older commands and
// back; Down past the newest gives the draft back. A recalled command that
// the user edits keeps the edit while browsing goes on, so stepping away and
// back shows it edited, as in a shell; the commands themselves never change.
// A send ends browsing and lets go of the draft and the edits. Each step
// passes over a place that would show exactly what the box shows now, so
// every key press changes the box or nothing at all (after a send the box
// still holds the command just sent, and the first Up gives the one before).
//
// The commands are held as UTF-8, newest kept within a bound on their total
// size: a run of pasted blobs does not grow memory without end.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::link {

class CommandHistory {
public:
  // Total bytes of commands held; the oldest go first past it, the newest
  // is always kept.
  static constexpr std::size_t kDefaultLimit = std::size_t{64} << 20;

  explicit CommandHistory(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // A command that was sent. An empty one is not kept. Either way browsing
  // starts afresh.
  void record(std::string command);

  // Up and Down, given what the box shows now: the text to show instead, or
  // nothing when there is nowhere further to go.
  std::optional<std::string> older(std::string_view shown);
  std::optional<std::string> newer(std::string_view shown);

  // Oldest first.
  const std::vector<std::string> &commands() const { return commands_; }

private:
  // What the place shows: the edit made there, else the command (the draft
  // is the place past the newest).
  const std::string &textAt(std::size_t place) const;
  // Keeps what the box shows for the place browsing is at.
  void keep(std::string_view shown);
  std::optional<std::string> moveTo(std::size_t place);

  std::size_t limit_;
  std::size_t bytes_ = 0;
  std::vector<std::string> commands_;
  std::size_t at_ = 0; // the place browsing is at; commands_.size() is the draft
  std::map<std::size_t, std::string> edits_;
};

} // namespace tervane::link
