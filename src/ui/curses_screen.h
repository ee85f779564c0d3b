// The front end on the user's terminal: draws the 80 x 25 text screen from screen memory
// with ncursesw (16 text colours, 8 backgrounds, blink, the CP437 glyphs), only what changed.
// Input does not go through curses: TerminalInput reads standard input in the waits.
#pragma once

#include <memory>
#include <string>

#include "pc/display.h"

namespace quorvel::ui {

class CursesScreen final : public pc::Display {
 public:
  // Starts curses on the terminal of standard input and output. Fails with a one-line reason
  // (no terminal, unknown TERM, smaller than 80 x 24) and leaves the terminal untouched; a
  // terminal of 24 rows shows the screen less one row (short_screen.h).
  // asciiDrawing: the terminal cannot show UTF-8; ASCII and line-drawing characters instead.
  static std::unique_ptr<CursesScreen> Open(std::string& error, bool asciiDrawing);
  ~CursesScreen() override;

  bool Draw(const pc::Memory& memory, const pc::CursorState& cursor, std::uint8_t cgaMode) override;
  void Bell() override;
  // Another program has the terminal meanwhile (the command interpreter): the normal screen
  // and modes are back; Resume takes it again and redraws everything.
  void Suspend() override;
  void Resume() override;
  // Over row 1, in reverse video, for kNoticeMs; the next one replaces it.
  void Notice(const std::string& text) override;
  static constexpr int kNoticeMs = 5000;
  // Gives the terminal back exactly as it was found; safe to call more than once.
  void Close();
  // The last resort from a signal handler or a stuck program: async-signal-safe restore of
  // the saved terminal modes and the normal screen.
  static void EmergencyRestore();
  // Async-signal-safe too: takes the terminal back after EmergencyRestore, when the program
  // continues after a stop; the next Draw redraws everything.
  static void EmergencyResume();

 private:
  CursesScreen();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::ui
