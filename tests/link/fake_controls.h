// The window's controls as plain fields, for driving the link procedures
// without a display. A list named in `failing` refuses every call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/received_bytes.h"
#include "link/controls.h"
#include "link/option_tables.h"

namespace tervane::fakes {

// Folded text as the area shows it: without its line-end notes
// (common/received_bytes.h).
inline std::string withoutNotes(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t lead = text.find(static_cast<char>(received::kLead), i);
    if (lead == std::string_view::npos)
      lead = text.size();
    shown.append(text.substr(i, lead - i));
    if (lead == text.size())
      break;
    const bool note = received::lineEndNote(text, lead) != 0;
    if (!note)
      shown += text[lead];
    i = lead + (note ? 3 : 1);
  }
  return shown;
}

struct FakeList {
  std::vector<std::string> items;
  int selected = -1;
};

class FakeControls : public link::Controls {
public:
  FakeControls() {
    // As in the window, the lists the load step does not fill hold their
    // items from creation.
    for (const link::OptionTable &table : link::optionTables())
      if (!table.filledAtLoad)
        lists[table.list].items.assign(table.items.begin(), table.items.end());
  }

  std::map<link::List, FakeList> lists;
  std::set<link::List> failing;
  std::string serialLabel, settingsLabel, errorLabel, incoming;
  link::Colour errorColour = link::kRed;
  bool sendEnabled = false, commandEnabled = false;
  std::string command;
  int appends = 0;
  // Each mark with the length of `incoming` when it came.
  std::vector<std::pair<std::size_t, std::string>> marks;

  void addItem(link::List l, const std::string &item) override {
    if (!failing.count(l))
      lists[l].items.push_back(item);
  }
  void selectIndex(link::List l, int index) override {
    if (!failing.count(l) && index >= 0 && index < static_cast<int>(lists[l].items.size()))
      lists[l].selected = index;
  }
  std::optional<int> selectedIndex(link::List l) const override {
    if (failing.count(l) || !lists.count(l))
      return std::nullopt;
    return lists.at(l).selected;
  }
  std::optional<std::string> selectedText(link::List l) const override {
    auto i = selectedIndex(l);
    if (!i || *i < 0)
      return std::nullopt;
    return lists.at(l).items.at(static_cast<std::size_t>(*i));
  }
  void select(link::List l, const std::string &item) {
    auto &list = lists[l];
    for (std::size_t i = 0; i < list.items.size(); ++i)
      if (list.items[i] == item)
        list.selected = static_cast<int>(i);
  }

  void setSerialLabel(const std::string &t) override { serialLabel = t; }
  void setSettingsLabel(const std::string &t) override { settingsLabel = t; }
  void setErrorLabel(const std::string &t) override { errorLabel = t; }
  void setErrorColour(link::Colour c) override { errorColour = c; }
  void setSendEnabled(bool e) override { sendEnabled = e; }
  void setCommandEnabled(bool e) override { commandEnabled = e; }
  std::optional<std::string> commandText() const override { return command; }
  // Each read's time given with the text, at its offset in `incoming`.
  std::vector<port::ReadTime> times;
  void timeIncoming(std::span<const port::ReadTime> given) override {
    nextTimes.assign(given.begin(), given.end());
  }
  // `incoming` as the area shows it: the line-end notes taken out (and the
  // times' offsets moved back by those before them).
  void appendIncoming(std::string_view text) override {
    for (const port::ReadTime &t : std::exchange(nextTimes, {}))
      times.push_back(
          {incoming.size() + withoutNotes(text.substr(0, std::min(t.offset, text.size()))).size(),
           t.ms});
    incoming += withoutNotes(text);
    ++appends;
  }
  std::vector<port::ReadTime> nextTimes;
  void markIncoming(const std::string &text) override { marks.emplace_back(incoming.size(), text); }
  void amendLastMark(const std::string &text) override {
    if (!marks.empty())
      marks.back().second = text;
  }

  // The one-off timers asked for, in order, until a test runs them.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  void after(std::chrono::milliseconds delay, std::function<void()> then) override {
    timers.emplace_back(delay, std::move(then));
  }
  // Runs the timers asked for so far (not those they ask for), as the
  // window's fire once their delay is over.
  void runTimers() {
    auto due = std::exchange(timers, {});
    for (auto &timer : due)
      timer.second();
  }
};

} // namespace tervane::fakes
