// Command files driving the real program: a file named on the command line chooses the line
// settings, opens a save file, dials a listener of ours through the embedded modem on COM1,
// lets the user talk in terminal mode and ends with E; a quiet file draws nothing; X starts
// a second file with new words in %1..%3.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

// What a terminal shows of a byte stream: every escape and control sequence taken out.
std::string VisibleText(std::string_view output) {
  std::string text;
  for (std::size_t i = 0; i < output.size();) {
    const auto c = static_cast<unsigned char>(output[i]);
    if (c == 0x1B && i + 1 < output.size()) {
      const char kind = output[i + 1];
      i += 2;
      if (kind == '[') {  // CSI: parameters and intermediates up to a final byte
        while (i < output.size() && (output[i] < 0x40 || output[i] > 0x7E))
          ++i;
        ++i;
      } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {  // up to ST or BEL
        while (i < output.size() && output[i] != '\a' &&
               !(output[i] == 0x1B && i + 1 < output.size() && output[i + 1] == '\\'))
          ++i;
        i += i < output.size() && output[i] == '\a' ? 1 : 2;
      } else if (kind == '(' || kind == ')' || kind == '*' || kind == '+' || kind == '#') {
        ++i;  // a character set or line attribute: one more byte
      }
      continue;
    }
    if (c >= 0x20 && c != 0x7F) text += output[i];
    ++i;
  }
  return text;
}

bool HasVisibleCharacters(std::string_view output) {
  for (char c : VisibleText(output))
    if (c != ' ') return true;
  return false;
}

// Nothing behind COM2; COM1 as the case needs it.
AppOptions CommandFileOptions(std::vector<std::string> arguments,
                              std::vector<std::pair<std::string, std::string>> files) {
  AppOptions options;
  options.arguments = std::move(arguments);
  options.files = std::move(files);
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  return options;
}

TEST(CommandFileE2e, ChoosesTheSettingsDialsTalksAndEndsWithTheModemReset) {
  TcpListener listener;
  const std::string dial = "ATDT tcp:127.0.0.1:" + std::to_string(listener.Port());
  // B 4: 2400 baud, 8 bits; O: a save file named after %2; D: the embedded modem (COM1's
  // default) dials our listener; T: terminal mode, where the keyboard is the user's; E.
  const std::string script = "B4\r\nO|%2.cap\r\nD\r\n" + dial + "\r\nT\r\nE\r\n";
  AppOptions options;
  options.arguments = {"run.cmd", "one", "two"};
  options.files = {{"run.cmd", script}};
  options.environment = {{"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));

  // The dial: the modem command, then the modem's replies as they come.
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Enter Modem Command : "); }))
      << app.Dump();
  RemoteEnd call = listener.Accept(app);
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  EXPECT_TRUE(app.Screen().Shows("Capture ON")) << app.Dump();

  // Typed in terminal mode: on the listener's connection byte for byte.
  const std::string typed = "hello from the keyboard\r";
  app.Type(typed);
  app.WaitIdle();
  EXPECT_EQ(Printable(call.Receive(app, typed.size())), Printable(typed));
  // And the other way: the far side's text on the screen.
  call.Send(app, "greetings from afar\r\n");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("greetings from afar"); }))
      << app.Dump();

  // Ctrl-A back to the menu, where the file's E resets the modem: DTR drops, the modem hangs
  // up, and the far side sees the call end; nothing of the modem's reset reaches it.
  app.SendBytes("\x01");
  EXPECT_TRUE(call.WaitClosed(app)) << app.Dump();
  // The call ended on the modem reset, before the end of the program.
  EXPECT_TRUE(app.Running());
  EXPECT_EQ(Printable(call.Pending()), "") << "after the typed text";
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();

  // The save file named after %2 holds the modem's connect report at the speed B 4 chose,
  // what was typed and what came back.
  const std::string saved = ReadFile(app.WorkDir() / "one.cap");
  const std::size_t connect = saved.find("CONNECT 2400");
  const std::size_t hello = saved.find("hello from the keyboard");
  const std::size_t greetings = saved.find("greetings from afar");
  EXPECT_NE(connect, std::string::npos) << Printable(saved);
  EXPECT_NE(hello, std::string::npos) << Printable(saved);
  EXPECT_NE(greetings, std::string::npos) << Printable(saved);
  EXPECT_LT(connect, hello) << Printable(saved);
  EXPECT_LT(hello, greetings) << Printable(saved);
}

TEST(CommandFileE2e, QuietFileDrawsNothing) {
  struct Case {
    const char* name;
    std::string script;
    const char* saveFile;
    bool drawn;
  };
  // The screen reaches the terminal whenever the program waits; E's modem reset waits for
  // the modem's replies, with the menu in screen memory unless the display is off.
  const Case cases[] = {
      // Z first: the display is off for the whole file, menus and prompts included.
      {"quiet", "ZB4\r\nOquiet.cap\r\nV\r\nE\r\n", "quiet.cap", false},
      // The same file without the Z, to show what the check would see.
      {"drawn", "B4\r\nOdrawn.cap\r\nV\r\nE\r\n", "drawn.cap", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppUnderTest app(CommandFileOptions({"go.cmd"}, {{"go.cmd", c.script}}));
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
    // Every letter ran: the save file is there.
    EXPECT_TRUE(std::filesystem::exists(app.WorkDir() / c.saveFile));
    const std::string visible = VisibleText(app.Output());
    EXPECT_EQ(HasVisibleCharacters(app.Output()), c.drawn) << "shown: \"" << visible << "\"";
    EXPECT_EQ(visible.find("QUORVEL Version") != std::string::npos, c.drawn) << visible;
  }
}

TEST(CommandFileE2e, XStartsTheNextFileWithItsOwnWords) {
  // run.cmd hands over to NEXT.CMD with two words; its own next line is never read.
  const std::string first = "XNEXT.CMD one two\r\nOabandoned.cap\r\n";
  // NEXT.CMD names a save file after %1..%3 and has the interpreter write them; then it ends
  // and the keyboard takes over.
  const std::string next = "O|%1-|%2-|%3.cap\r\nU\r\necho |%3 |%2 |%1 > words.txt\r\n";
  AppUnderTest app(CommandFileOptions({"run.cmd"}, {{"run.cmd", first}, {"NEXT.CMD", next}}));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  // The shell the U line ran may still be finishing; its file is complete once it is there
  // with its line end.
  const auto words = app.WorkDir() / "words.txt";
  ASSERT_TRUE(app.WaitUntil([&](const Screen&) { return ReadFile(words).ends_with("\n"); }))
      << "no words.txt\n"
      << app.Dump();
  EXPECT_EQ(ReadFile(words), "TWO ONE NEXT.CMD\n");
  EXPECT_TRUE(std::filesystem::exists(app.WorkDir() / "NEXT.CMD-ONE-TWO.cap"));
  EXPECT_FALSE(std::filesystem::exists(app.WorkDir() / "abandoned.cap"));

  // The keyboard has the menu now, and the words can be read on the screen.
  app.Type("U");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) {
    return s.Shows("Enter Command Line to Execute.. ");
  })) << app.Dump();
  app.Type("TYPE words.txt");
  app.Press(Key::Enter);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
      << app.Dump();
  EXPECT_TRUE(app.Screen().Shows("TWO ONE NEXT.CMD")) << app.Dump();
  app.Type(" ");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
