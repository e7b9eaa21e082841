// Ending: from "quit" on, a later start no longer reaches this shell.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_layer.h"
#include "startup.h"

namespace {

TEST(Ending, QuitMarksTheShellEndingBeforeThePageIsAskedAndOnlyOnce) {
  mq::fake::FakeLayer layer;
  mq::run(layer, mq::system_os());
  mq::fake::FakeApp& app = *layer.apps.back();
  app.menu_event("show");
  EXPECT_FALSE(app.ending);
  app.log.clear();
  app.menu_event("quit");
  EXPECT_TRUE(app.ending);
  const std::vector<std::string> first{"begin_exit", "ask_pages quit-requested", "request_exit 0"};
  EXPECT_EQ(app.log, first);
  // Another "quit" (or the layer's end of a signal) while ending starts nothing new.
  app.log.clear();
  app.menu_event("quit");
  EXPECT_EQ(app.log, std::vector<std::string>{"begin_exit"});
}

}  // namespace
