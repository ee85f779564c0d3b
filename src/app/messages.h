// The numbered message line on row 1: the script engine's failure report.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

struct Program;

namespace message {
constexpr std::uint16_t kSyntaxError = 5;
constexpr std::uint16_t kIfSyntax = 10;
constexpr std::uint16_t kLabelNotFound = 11;
constexpr std::uint16_t kReturnWithoutGosub = 12;
constexpr std::uint16_t kComspecNotFound = 16;
constexpr std::uint16_t kCaseLimit = 17;
constexpr std::uint16_t kGosubTooDeep = 18;
}  // namespace message

std::string MessageText(const Program& p, std::uint16_t code);
void ShowMessage(Program& p, std::uint16_t code);

}  // namespace quorvel
