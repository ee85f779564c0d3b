// ZMODEM's framing: hex and binary headers, data subpackets, ZDLE escaping and the two CRCs.
// Pure code with no machine behind it: the sessions feed the decoder the bytes of the line (one
// at a time, or in runs) and write what the encoder appends to a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/control_codes.h"

namespace quorvel::zmodem {

constexpr std::uint8_t kZpad = '*';
constexpr std::uint8_t kZdle = kCancel;  // CAN: five in a row cancel the session
constexpr std::uint8_t kZbin = 'A';
constexpr std::uint8_t kZhex = 'B';
constexpr std::uint8_t kZbin32 = 'C';

enum FrameType : std::uint8_t {
  kZrqinit = 0,
  kZrinit = 1,
  kZsinit = 2,
  kZack = 3,
  kZfile = 4,
  kZskip = 5,
  kZnak = 6,
  kZabort = 7,
  kZfin = 8,
  kZrpos = 9,
  kZdata = 10,
  kZeof = 11,
  kZferr = 12,
  kZcrc = 13,
  kZchallenge = 14,
  kZcompl = 15,
  kZcan = 16,
  kZfreecnt = 17,
  kZcommand = 18,
  kZstderr = 19,
};
constexpr std::uint8_t kLastFrameType = kZstderr;

// How a data subpacket ends, and what the receiver does after it.
enum SubpacketEnd : std::uint8_t {
  kZcrce = 'h',  // the frame ends; a header follows
  kZcrcg = 'i',  // the frame goes on, no answer
  kZcrcq = 'j',  // the frame goes on, answer ZACK
  kZcrcw = 'k',  // the frame ends, answer ZACK
};
constexpr std::uint8_t kZrub0 = 'l';  // ZDLE l stands for 0x7F
constexpr std::uint8_t kZrub1 = 'm';  // ZDLE m stands for 0xFF

// ZRINIT's capability flags (ZF0).
constexpr std::uint8_t kCanFullDuplex = 0x01;
constexpr std::uint8_t kCanOverlapIo = 0x02;
constexpr std::uint8_t kCanCrc32 = 0x20;
constexpr std::uint8_t kEscapeControls = 0x40;
// ZSINIT's flag (ZF0): the sender wants every control character escaped.
constexpr std::uint8_t kSenderEscapeControls = 0x40;
// ZFILE's conversion option (ZF0).
constexpr std::uint8_t kBinaryFile = 1;
constexpr std::uint8_t kResume = 3;

// The largest subpacket taken: senders send 1024 bytes, some 8192.
constexpr std::size_t kMaxSubpacket = 8192;

std::uint16_t Crc16(std::uint16_t crc, std::uint8_t b);
std::uint32_t Crc32(std::uint32_t crc, std::uint8_t b);
// Crc32 for each byte in turn.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);
// The CRC-32 of a whole block, its initial and final inversion included.
std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes);

// A header: the type and four bytes, a file position (little-endian) or the flags ZF3 ZF2 ZF1
// ZF0 (ZF0 the last).
struct Header {
  std::uint8_t type = 0;
  std::array<std::uint8_t, 4> data{};

  static Header At(std::uint8_t type, std::uint32_t position);
  static Header Flags(std::uint8_t type, std::uint8_t zf0, std::uint8_t zf1 = 0);
  std::uint32_t Position() const;
  std::uint8_t Zf0() const { return data[3]; }
  std::uint8_t Zf1() const { return data[2]; }
  friend bool operator==(const Header&, const Header&) = default;
};

// Writes headers and subpackets onto the end of a buffer.
class Encoder {
 public:
  // Every control character escaped (the receiver or the link asks for it), or only those
  // that links are known to eat.
  bool escapeAll = false;
  // Binary headers and subpackets with CRC-32, else CRC-16.
  bool crc32 = false;

  void HexHeader(const Header& h, std::vector<std::uint8_t>& out);
  void BinaryHeader(const Header& h, std::vector<std::uint8_t>& out);
  void Subpacket(std::span<const std::uint8_t> data, SubpacketEnd end,
                 std::vector<std::uint8_t>& out);

 private:
  // Writes b, escaped as need be, at at; returns where the next byte goes.
  std::uint8_t* Escape(std::uint8_t b, std::uint8_t* at);
  void Escaped(std::uint8_t b, std::vector<std::uint8_t>& out);
  std::uint8_t last_ = 0;  // the last byte sent unescaped: CR after '@' is escaped
};

// What one byte of the line completed.
enum class Event {
  kNone,
  kHeader,     // a header with a good CRC: header()
  kBadHeader,  // a header whose CRC or hex digits were wrong
  kData,       // a subpacket with a good CRC: data() and end()
  kBadData,    // a subpacket whose CRC was wrong or that grew too long
  kCancel,     // five CAN in a row
};

// Takes the line byte by byte. After a header of a type that carries data (ZFILE, ZDATA,
// ZSINIT, ZCOMMAND) it reads subpackets until one ends the frame (ZCRCE, ZCRCW) or fails;
// otherwise it hunts for the next header, skipping everything else.
class Decoder {
 public:
  Event Take(std::uint8_t b);
  // Takes bytes from the front until one completes an event (used: how many were taken, that
  // one included) or all are taken, as Take(b) for each would.
  Event Take(std::span<const std::uint8_t> bytes, std::size_t& used);
  // Back to hunting for a header: the subpackets still coming are not wanted.
  void Hunt() { state_ = State::kHunt; }

  const Header& header() const { return header_; }
  // The format of the last header: kZhex, kZbin or kZbin32.
  std::uint8_t headerFormat() const { return format_; }
  std::span<const std::uint8_t> data() const { return std::span(data_).first(length_); }
  SubpacketEnd end() const { return end_; }

 private:
  enum class State {
    kHunt,
    kPad,     // after ZPAD
    kDle,     // after ZPAD ZDLE: the format byte
    kHex,     // the hex digits of a hex header
    kBinary,  // the bytes of a binary header
    kData,    // the bytes of a subpacket
    kDataCrc  // the CRC after a subpacket's end
  };
  // Undoes ZDLE escaping: false while the byte was only the escape; end set for ZDLE h..k.
  bool Unescape(std::uint8_t b, std::uint8_t& out, bool& isEnd);
  Event HeaderDone(bool good);
  void AddToCrc(std::uint8_t value);  // the running CRC of the frame's kind
  bool CarriesData() const;
  void StartSubpacket();

  State state_ = State::kHunt;
  bool escaped_ = false;
  bool invalid_ = false;  // a ZDLE before a byte that no sender escapes
  int cancels_ = 0;
  std::uint8_t format_ = kZhex;
  std::array<std::uint8_t, 9> raw_{};  // a binary header's bytes, or a hex header's values
  std::size_t rawLength_ = 0;
  std::uint8_t hexHigh_ = 0;
  bool hexHalf_ = false;
  Header header_;
  bool data32_ = false;  // the subpackets of this frame carry CRC-32
  std::array<std::uint8_t, kMaxSubpacket> data_{};
  std::size_t length_ = 0;
  bool subpacketDone_ = false;
  int lineEndsToSkip_ = 0;  // the next byte starts a new subpacket of the frame
  std::uint16_t running16_ = 0;
  std::uint32_t running32_ = 0;
  SubpacketEnd end_ = kZcrcw;
  std::array<std::uint8_t, 4> crc_{};
  std::size_t crcLength_ = 0;
};

}  // namespace quorvel::zmodem
