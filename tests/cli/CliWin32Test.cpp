// The terminal program's command line on Windows: the run of one panel that the program starts
// for each of several panels.

#include <gtest/gtest.h>

#include "cli/CliOptions.h"

TEST(CliOptionsWin32, APanelsRunTakesItsIndexAndTheWholeCommandLine) {
  const TCliOptions child = ParseCliOptions(
      {"--panel-child", "1", "--panel-stop", "1234", "--port", "3,4", "--yes", "--record", "a b"});
  ASSERT_EQ(child.Error, "");
  EXPECT_EQ(child.ChildIndex, 1);
  EXPECT_EQ(child.StopEvent, 1234u);
  EXPECT_EQ(child.Targets, (std::vector<TCliTarget>{{3, {}}, {4, {}}}));
  EXPECT_TRUE(child.Yes);
  EXPECT_EQ(child.Arguments, (std::vector<std::string>{"--port", "3,4", "--yes", "--record", "a b"}));

  // What a person types keeps its arguments for the children and is no child.
  const TCliOptions parent = ParseCliOptions({"--port", "3,4"});
  EXPECT_EQ(parent.ChildIndex, -1);
  EXPECT_EQ(parent.Arguments, (std::vector<std::string>{"--port", "3,4"}));

  EXPECT_NE(ParseCliOptions({"--panel-child", "2", "--port", "3,4"}).Error, "");  // no third panel
  EXPECT_NE(ParseCliOptions({"--panel-child", "x", "--port", "3"}).Error, "");
  EXPECT_NE(ParseCliOptions({"--panel-child"}).Error, "");
  EXPECT_NE(ParseCliOptions({"--panel-child", "0", "--panel-stop", "x", "--port", "3"}).Error, "");
  EXPECT_NE(ParseCliOptions({"--port", "3", "--panel-stop", "5"}).Error, "");  // no child, no stop
  EXPECT_EQ(ParseCliOptions({"--panel-child", "0", "--port", "3"}).StopEvent, 0u);
  EXPECT_NE(ParseCliOptions({"--port", "3", "--panel-child", "0"}).Error, "");  // only first
  EXPECT_EQ(CliUsage().find("panel-child"), std::string::npos);
}
