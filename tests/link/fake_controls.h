// The window's controls as plain fields, for driving the link procedures
// without a display. A list named in `failing` refuses every call.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/controls.h"

namespace tervane::fakes {

struct FakeList {
  std::vector<std::string> items;
  int selected = -1;
};

class FakeControls : public link::Controls {
public:
  FakeControls() {
    // The terminator lists hold their items from the window's creation.
    lists[link::List::InputTerminator].items = {"CR", "LF", "CR/LF"};
    lists[link::List::OutputTerminator].items = {"CR", "LF", "CR/LF"};
  }

  std::map<link::List, FakeList> lists;
  std::set<link::List> failing;
  std::string serialLabel, settingsLabel, errorLabel, incoming;
  link::Colour errorColour = link::kRed;
  bool sendEnabled = false, commandEnabled = false;
  std::string command;
  int appends = 0;

  bool addItem(link::List l, const std::string &item) override {
    if (failing.count(l))
      return false;
    lists[l].items.push_back(item);
    return true;
  }
  bool selectIndex(link::List l, int index) override {
    if (failing.count(l) || index < 0 || index >= static_cast<int>(lists[l].items.size()))
      return false;
    lists[l].selected = index;
    return true;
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

  bool setSerialLabel(const std::string &t) override { return assign(serialLabel, t); }
  bool setSettingsLabel(const std::string &t) override { return assign(settingsLabel, t); }
  bool setErrorLabel(const std::string &t) override { return assign(errorLabel, t); }
  bool setErrorColour(link::Colour c) override {
    errorColour = c;
    return true;
  }
  bool setSendEnabled(bool e) override {
    sendEnabled = e;
    return true;
  }
  bool setCommandEnabled(bool e) override {
    commandEnabled = e;
    return true;
  }
  std::optional<std::string> commandText() const override { return command; }
  bool appendIncoming(std::string_view text) override {
    incoming += text;
    ++appends;
    return true;
  }

private:
  static bool assign(std::string &field, const std::string &text) {
    field = text;
    return true;
  }
};

} // namespace tervane::fakes
