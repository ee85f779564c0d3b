// A script's data-entry form filled at a real terminal: fields defined out of their reading
// order, typed text upper-cased and padded, a right-justified field, a choice field cycled
// with + and -, F10 to end; the values then written into the save file.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {
namespace {

bool Prompting(const Screen& s, const std::string& prompt, int column, int row) {
  const CursorPosition cursor = s.Cursor();
  return s.Text(1, 25, static_cast<int>(prompt.size())) == prompt && cursor.column == column &&
         cursor.row == row;
}

TEST(FormE2e, AFormFilledAtTheTerminalLandsInTheSaveFile) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.environment = {{"QUORVEL_COM2", "none"}};
  options.files = {{"run.cmd",
                    "SI\r\n"
                    "\\FORM.SAV\r\n"
                    "|FIELD,50,8,6,3,L,\"Colour (+/-):\"\r\n"
                    "|MULTIF,3,\"RED\"\r\n"
                    "|MULTIF,3,\"GREEN\"\r\n"
                    "|MULTIF,3,\"BLUE\"\r\n"
                    "|FIELD,30,8,8,2,R,\"Amount:\"\r\n"
                    "|FIELD,10,4,10,1,L,\"Name:\"\r\n"
                    "|READSCR\r\n"
                    "|WRITE \"[\" \"|%1\" \"][\" \"|%2\" \"][\" \"|%3\" \"]\"\r\n"
                    "\\\r\n"
                    "|EOF\r\n"
                    "N\r\n"}};
  AppUnderTest app(std::move(options));

  // The form painted, the top-left field first whatever order FIELD gave.
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Prompting(s, "Name:", 10, 4); }))
      << app.Dump();
  EXPECT_EQ(app.Screen().Text(56, 1, 24), "F10 to end screen input.");
  EXPECT_EQ(app.Screen().Text(10, 4, 10), std::string(10, ' '));
  EXPECT_EQ(app.Screen().Text(30, 8, 8), std::string(8, ' '));
  EXPECT_EQ(app.Screen().Text(50, 8, 6), "   RED");

  app.Type("smith");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Text(10, 4, 5) == "SMITH"; }))
      << app.Dump();
  app.Press(Key::Enter);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Prompting(s, "Amount:", 30, 8); }))
      << app.Dump();
  EXPECT_EQ(app.Screen().Text(10, 4, 11), "SMITH      ");

  app.Type("42");
  app.Press(Key::Enter);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Prompting(s, "Colour (+/-):", 50, 8); }))
      << app.Dump();
  EXPECT_EQ(app.Screen().Text(30, 8, 8), "      42");

  for (const auto& [key, shown] : {std::pair{"+", " GREEN"}, std::pair{"+", "  BLUE"},
                                   std::pair{"+", "   RED"}, std::pair{"-", "  BLUE"}}) {
    app.Type(key);
    ASSERT_TRUE(app.WaitUntil([shown = std::string(shown)](const Screen& s) {
      return s.Text(50, 8, 6) == shown;
    })) << shown
        << app.Dump();
  }

  app.Press(Key::F10);
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(testing::ReadFile(app.WorkDir() / "FORM.SAV"),
            "[SMITH     ][      42][BLUE  ]\r\n\r\n");
}

}  // namespace
}  // namespace quorvel::e2e
