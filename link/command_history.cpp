/*
 * Keeps sent commands in order and steps through them by place. older and newer first store the
 * shown text through keep, then search for a place whose text differs and go there with moveTo.
 * Edits are keyed by place, so record clears them before it reorders commands.
 */
#include "link/command_history.h"

#include <algorithm>
#include <utility>

namespace tervane::link {

void CommandHistory::record(std::string command) {
  edits_.clear();
  if (!command.empty()) {
    if (auto same = std::find(commands_.begin(), commands_.end(), command);
        same != commands_.end()) {
      bytes_ -= same->size();
      commands_.erase(same);
    }
    bytes_ += command.size();
    commands_.push_back(std::move(command));
    std::size_t dropped = 0;
    // Counts what to drop, then erases it in one go. With a limit of 10 and sizes 4, 5 and 6, the
    // first two go; a single oversized command stays.
    while (bytes_ > limit_ && commands_.size() - dropped > 1)
      bytes_ -= commands_[dropped++].size();
    commands_.erase(commands_.begin(), commands_.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  at_ = commands_.size();
}

const std::string &CommandHistory::textAt(std::size_t place) const {
  static const std::string kNothing;
  if (auto edit = edits_.find(place); edit != edits_.end())
    return edit->second;
  return place < commands_.size() ? commands_[place] : kNothing;
}

// The draft test comes first because at_ is then past the end of commands_. An edit undone by hand
// is erased again.
void CommandHistory::keep(std::string_view shown) {
  // The draft is kept whatever it is; a command only when it was edited.
  if (at_ == commands_.size() || shown != commands_[at_])
    edits_[at_] = std::string(shown);
  else
    edits_.erase(at_);
}

std::optional<std::string> CommandHistory::moveTo(std::size_t place) {
  at_ = place;
  return textAt(place);
}

std::optional<std::string> CommandHistory::older(std::string_view shown) {
  keep(shown);
  // With "cd" and "ls" held and "ls" shown at place 2, place 1 is passed over and place 0 gives
  // "cd".
  for (std::size_t place = at_; place-- > 0;)
    if (textAt(place) != shown)
      return moveTo(place);
  return std::nullopt;
}

std::optional<std::string> CommandHistory::newer(std::string_view shown) {
  if (at_ == commands_.size())
    return std::nullopt; // not browsing: the box holds the draft already
  keep(shown);
  for (std::size_t place = at_ + 1; place <= commands_.size(); ++place)
    if (textAt(place) != shown)
      return moveTo(place);
  return std::nullopt;
}

} // namespace tervane::link
