// The commands kept for Up and Down, driven as the command box drives them:
// a send records the command and leaves it in the box, typing changes what
// the box shows, and each Up or Down shows what the history gives (or leaves
// the box as it is).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/command_history.h"

namespace tervane::link {
namespace {

enum class Op { Sent, Typed, Up, Down };

struct Step {
  Op op;
  std::string text; // sent or typed; for Up and Down, what the box then shows
};

Step sent(std::string text) { return {Op::Sent, std::move(text)}; }
Step typed(std::string text) { return {Op::Typed, std::move(text)}; }
Step up(std::string shows) { return {Op::Up, std::move(shows)}; }
Step down(std::string shows) { return {Op::Down, std::move(shows)}; }

struct Case {
  const char *name;
  std::vector<Step> steps;
};

TEST(CommandHistory, KeySequences) {
  const Case cases[] = {
      {"newest first, then back to what was being typed",
       {sent("AT"), sent("ATI"), sent("AT+GMR"), typed("AT+C"), up("AT+GMR"), up("ATI"), up("AT"),
        up("AT"), down("ATI"), down("AT+GMR"), down("AT+C"), down("AT+C")}},
      {"a command sent again moves to the newest place and is there once",
       {sent("a"), sent("b"), sent("c"), sent("a"), typed(""), up("a"), up("c"), up("b"), up("b"),
        down("c"), down("a"), down("")}},
      {"right after a send the box holds the newest, and the first Up gives the one before",
       {sent("a"), sent("b"), up("a"), down("b"), down("b")}},
      {"nothing sent: Up and Down leave the box alone", {typed("x"), up("x"), down("x")}},
      {"Down before any Up leaves the box alone",
       {sent("a"), typed("x"), down("x"), up("a"), down("x")}},
      {"an empty send is not kept", {sent("a"), sent(""), up("a"), up("a"), down("")}},
      {"an edit of a recalled command is kept while browsing, and the command is not changed",
       {sent("a"), sent("b"), typed("draft"), up("b"), typed("b2"), up("a"), down("b2"),
        down("draft"), up("b2"), sent("b2"), typed(""), up("b2"), up("b"), up("a")}},
      {"a recalled command sent again ends browsing and becomes the newest",
       {sent("a"), sent("b"), sent("c"), typed(""), up("c"), up("b"), sent("b"), up("c"), up("a"),
        down("c"), down("b"), down("b")}},
      {"a draft that is also an older command is still given back",
       {sent("a"), sent("b"), typed("a"), up("b"), up("a"), up("a"), down("b"), down("a")}},
      {"commands differing only in case or inner spaces are different commands",
       {sent("at"), sent("AT"), sent("A T"), typed(""), up("A T"), up("AT"), up("at")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CommandHistory history;
    std::string shown;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step &step = c.steps[i];
      switch (step.op) {
      case Op::Sent:
        history.record(step.text);
        shown = step.text; // the box keeps what it sent
        break;
      case Op::Typed:
        shown = step.text;
        break;
      case Op::Up:
      case Op::Down:
        if (auto text = step.op == Op::Up ? history.older(shown) : history.newer(shown))
          shown = *text;
        EXPECT_EQ(shown, step.text) << "after step " << i + 1;
        break;
      }
    }
  }
}

TEST(CommandHistory, KeepsTheNewestCommandsWithinItsBound) {
  CommandHistory history(10);
  for (const char *command : {"aaaa", "bbbb", "cccc"})
    history.record(command);
  EXPECT_EQ(history.commands(), (std::vector<std::string>{"bbbb", "cccc"}));
  // Sent again, a command is counted once.
  history.record("bbbb");
  history.record("dd");
  EXPECT_EQ(history.commands(), (std::vector<std::string>{"cccc", "bbbb", "dd"}));
  // One longer than the bound is still kept, alone.
  history.record(std::string(20, 'e'));
  EXPECT_EQ(history.commands(), std::vector<std::string>{std::string(20, 'e')});
  EXPECT_EQ(history.older(""), std::string(20, 'e'));
  EXPECT_EQ(history.older(std::string(20, 'e')), std::nullopt);
}

} // namespace
} // namespace tervane::link
