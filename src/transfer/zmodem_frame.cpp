/*
 * Turns ZMODEM headers and data subpackets into line bytes and back, with the CRC tables both
 * directions share. The Encoder appends to a caller's buffer, summing the bytes before escaping
 * and escaping the CRC too. The Decoder is a state machine that hunts for a header, checks it and,
 * for types that carry data, reads subpackets until one ends the frame or fails. It keeps its
 * place between calls, so the line may be fed in pieces of any length. Both sides have to agree on
 * the escape rules, the CRC start values and the CRC byte order.
 */
#include "transfer/zmodem_frame.h"

#include <algorithm>

namespace quorvel::zmodem {
namespace {

// Highest bit first, with polynomial 0x1021. For i = 1 the bit reaches the top after seven shifts
// and the eighth brings in the polynomial, so entry 1 is 0x1021.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}

// The mirrored form, lowest bit first. Entry 0x80 is shifted down to 1 in seven steps and becomes
// 0xEDB88320 in the eighth.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit)
      crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeCrc32Table();

// Slicing by eight: kCrc32Slices[k][b] is the CRC of b followed by k zero bytes, so that eight
// bytes are summed with eight look-ups and no dependence from one to the next.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrc32Slices() {
  std::array<std::array<std::uint32_t, 256>, 8> slices{};
  slices[0] = MakeCrc32Table();
  // One zero byte more is one table step with input 0, so each slice is made from the one before
  // it and slice 0 has to be filled first.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t b = 0; b < 256; ++b)
      slices[k][b] = (slices[k - 1][b] >> 8) ^ slices[0][slices[k - 1][b] & 0xFF];
  return slices;
}

constexpr auto kCrc32Slices = MakeCrc32Slices();

constexpr char kHexDigits[] = "0123456789abcdef";

// Both cases are accepted, though the encoder writes lower case. The -1 makes the decoder give the
// header up as bad.
int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The mask ignores the top bit, so 0x11, 0x13, 0x91 and 0x93 all count. The encoder escapes these
// four wherever they are data, which is why the decoder may drop them unescaped.
bool IsFlowControl(std::uint8_t b) {
  return (b & 0x7F) == kXon || (b & 0x7F) == kXoff;
}

// High byte first, so that running Crc16 on over these two bytes gives 0; the decoder checks for
// that.
void PutCrc16(std::uint16_t crc, std::vector<std::uint8_t>& bytes) {
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

// Takes the running value and does the final inversion itself, so callers must not pass the result
// of Crc32Of. Low byte first, as the decoder puts it together.
void PutCrc32(std::uint32_t crc, std::vector<std::uint8_t>& bytes) {
  crc = ~crc;
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

}  // namespace

// Starts from 0 and needs no zero bytes after the data. The index stays below 256 because crc >> 8
// is a single byte.
std::uint16_t Crc16(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[(crc >> 8) ^ b]);
}

// One step without any inversion: the caller starts from 0xFFFFFFFF and inverts at the end.
std::uint32_t Crc32(std::uint32_t crc, std::uint8_t b) {
  return kCrc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const auto& t = kCrc32Slices;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // The old CRC touches just the first four bytes of the eight. Built with shifts, the word is
    // the same on any byte order and needs no alignment.
    const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(bytes[i]) |
                                     static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    // The first byte has seven more behind it and so uses slice 7, the last uses slice 0. A run of
    // 20 bytes takes two rounds here and leaves four for the loop below.
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
  }
  for (; i < bytes.size(); ++i)
    crc = Crc32(crc, bytes[i]);
  return crc;
}

std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  return ~Crc32(0xFFFFFFFFu, bytes);
}

// Lowest byte first: position 0x12345 is stored as 45 23 01 00, and Position() puts it together
// again.
Header Header::At(std::uint8_t type, std::uint32_t position) {
  Header h{type, {}};
  for (int i = 0; i < 4; ++i)
    h.data[i] = static_cast<std::uint8_t>(position >> (8 * i));
  return h;
}

// Flags run the other way from a position: ZF0 is the last byte, where Zf0() looks for it.
Header Header::Flags(std::uint8_t type, std::uint8_t zf0, std::uint8_t zf1) {
  return Header{type, {0, 0, zf1, zf0}};
}

std::uint32_t Header::Position() const {
  return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

// What the encoder does with each byte value: sends it as it is, escapes it always, escapes it
// when every control character is escaped, or (CR) after '@' as well.
enum EscapeRule : std::uint8_t { kPlain, kAlways, kWhenAll, kCarriageReturn };

// Order matters, as later rules overwrite earlier ones. The first loop marks 0x00 to 0x1F, 0x80 to
// 0x9F, 0x7F and 0xFF; the bytes that need escaping in any case and the two CRs are then taken out
// of that group.
constexpr std::array<std::uint8_t, 256> MakeEscapeRules() {
  std::array<std::uint8_t, 256> rules{};
  for (unsigned b = 0; b < 256; ++b) {
    if ((b & 0x60) == 0 || (b & 0x7F) == 0x7F) rules[b] = kWhenAll;
  }
  for (unsigned b : {unsigned{kZdle}, 0x10u, 0x90u, unsigned{kXon}, 0x91u, unsigned{kXoff}, 0x93u})
    rules[b] = kAlways;
  rules['\r'] = rules[0x8D] = kCarriageReturn;
  return rules;
}

constexpr auto kEscapeRules = MakeEscapeRules();

// Writes one byte or two, so at needs room for two. An XON in the data, 0x11, goes out as 18 51.
std::uint8_t* Encoder::Escape(std::uint8_t b, std::uint8_t* at) {
  bool escape = false;
  switch (kEscapeRules[b]) {
    case kPlain:
      break;
    case kAlways:
      escape = true;
      break;
    case kWhenAll:
      escape = escapeAll;
      break;
    case kCarriageReturn:
      escape = escapeAll || (last_ & 0x7F) == '@';  // "@ CR" some links take for a command
      break;
  }
  if (!escape) {
    *at++ = b;
    last_ = b;
    return at;
  }
  *at++ = kZdle;
  // These two have codes of their own because flipping 0x40 would give 0x3F and 0xBF, which
  // Unescape refuses as damage.
  if (b == 0x7F)
    last_ = kZrub0;
  else if (b == 0xFF)
    last_ = kZrub1;
  else
    last_ = static_cast<std::uint8_t>(b ^ 0x40);
  *at++ = last_;
  return at;
}

void Encoder::Escaped(std::uint8_t b, std::vector<std::uint8_t>& out) {
  std::uint8_t two[2];
  out.insert(out.end(), two, Escape(b, two));
}

// Seven values (type, four data bytes, CRC) become fourteen hex digits. Type 0 with zero data has
// CRC 0, so it is "**", ZDLE, 'B' and fourteen '0'.
void Encoder::HexHeader(const Header& h, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kZpad, kZpad, kZdle, kZhex});
  std::uint16_t crc = Crc16(0, h.type);
  for (std::uint8_t b : h.data)
    crc = Crc16(crc, b);
  std::vector<std::uint8_t> values{h.type};
  values.insert(values.end(), h.data.begin(), h.data.end());
  PutCrc16(crc, values);
  for (std::uint8_t v : values) {
    out.push_back(static_cast<std::uint8_t>(kHexDigits[v >> 4]));
    out.push_back(static_cast<std::uint8_t>(kHexDigits[v & 0x0F]));
  }
  out.push_back('\r');
  out.push_back('\n' | 0x80);
  // An XON after the header undoes an XOFF the line may have caught; not after ZACK (the
  // sender is streaming) nor ZFIN (the session ends).
  if (h.type != kZack && h.type != kZfin) out.push_back(kXon);
  // The line end above did not go through Escape, so a CR that follows must not be judged by a
  // byte from before this header.
  last_ = 0;
}

// The format byte tells the receiver which CRC follows, in the subpackets of the frame as well, so
// crc32 must not change between a header and its data.
void Encoder::BinaryHeader(const Header& h, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kZpad, kZdle, crc32 ? kZbin32 : kZbin});
  std::vector<std::uint8_t> bytes{h.type};
  bytes.insert(bytes.end(), h.data.begin(), h.data.end());
  if (crc32) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
      crc = Crc32(crc, b);
    PutCrc32(crc, bytes);
  } else {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes)
      crc = Crc16(crc, b);
    PutCrc16(crc, bytes);
  }
  for (std::uint8_t b : bytes)
    Escaped(b, out);
}

void Encoder::Subpacket(std::span<const std::uint8_t> data, SubpacketEnd end,
                        std::vector<std::uint8_t>& out) {
  // Room for every byte escaped: the end, the CRC and the XON after it.
  const std::size_t start = out.size();
  // The worst case, cut back at the end: 1024 data bytes get room for 2059. The resize may move
  // the buffer, so data must not point into out.
  out.resize(start + 2 * data.size() + 2 + 2 * 4 + 1);
  std::uint8_t* at = out.data() + start;
  std::vector<std::uint8_t> crcBytes;
  if (crc32) {
    for (std::uint8_t b : data)
      at = Escape(b, at);
    // The end byte is part of the sum, its ZDLE is not; the decoder does the same in AddToCrc.
    PutCrc32(Crc32(Crc32(0xFFFFFFFFu, data), end), crcBytes);
  } else {
    std::uint16_t crc = 0;
    for (std::uint8_t b : data) {
      crc = Crc16(crc, b);
      at = Escape(b, at);
    }
    PutCrc16(Crc16(crc, end), crcBytes);
  }
  *at++ = kZdle;
  *at++ = end;
  for (std::uint8_t b : crcBytes)
    at = Escape(b, at);
  // The receiver answers a subpacket that waits for it at once: XON makes sure it may.
  if (end == kZcrcw) *at++ = kXon;
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// False means that b gave no value yet. A damaged escape returns true with invalid_ set, so the
// caller has to look at invalid_ before it uses out.
bool Decoder::Unescape(std::uint8_t b, std::uint8_t& out, bool& isEnd) {
  isEnd = false;
  if (!escaped_) {
    if (b == kZdle) {
      escaped_ = true;
      return false;
    }
    if (IsFlowControl(b)) return false;  // the line's XON and XOFF are not data
    out = b;
    return true;
  }
  if (IsFlowControl(b)) return false;  // an XOFF between ZDLE and what it escapes
  escaped_ = false;
  // The range test relies on the four end codes being consecutive, 'h' to 'k'.
  if (b >= kZcrce && b <= kZcrcw) {
    isEnd = true;
    out = b;
  } else if (b == kZrub0) {
    out = 0x7F;
  } else if (b == kZrub1) {
    out = 0xFF;
  } else if ((b & 0x60) == 0x40) {
    // Undoes the flip of 0x40: 0x51 gives 0x11 again. Valid here are 0x40 to 0x5F and 0xC0 to
    // 0xDF.
    out = static_cast<std::uint8_t>(b ^ 0x40);
  } else {
    invalid_ = true;  // no sender escapes this way: the frame is damaged
    out = b;
  }
  return true;
}

Event Decoder::Take(std::span<const std::uint8_t> bytes, std::size_t& used) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Each condition rules out a byte that Take(b) would treat specially: one after a ZDLE, one
    // that starts a new subpacket, or a header's CR LF.
    if (state_ == State::kData && !escaped_ && !subpacketDone_ && lineEndsToSkip_ == 0) {
      // The run of bytes that stand for themselves, as far as the subpacket has room: what
      // Take(b) would do for each, in one loop.
      const std::size_t end = at + std::min(bytes.size() - at, data_.size() - length_);
      std::size_t plain = at;
      while (plain < end && bytes[plain] != kZdle && !IsFlowControl(bytes[plain]))
        ++plain;
      if (plain > at) {
        const auto run = bytes.subspan(at, plain - at);
        std::copy(run.begin(), run.end(), data_.begin() + static_cast<std::ptrdiff_t>(length_));
        length_ += run.size();
        if (data32_) {
          running32_ = Crc32(running32_, run);
        } else {
          for (std::uint8_t b : run)
            running16_ = Crc16(running16_, b);
        }
        cancels_ = 0;
        at = plain;
        continue;
      }
    }
    const Event e = Take(bytes[at++]);
    if (e != Event::kNone) {
      // The bytes after the event are left for the caller's next call, which must start at used;
      // taking them here could overwrite data() before it is read.
      used = at;
      return e;
    }
  }
  used = at;
  return Event::kNone;
}

void Decoder::AddToCrc(std::uint8_t value) {
  if (data32_)
    running32_ = Crc32(running32_, value);
  else
    running16_ = Crc16(running16_, value);
}

bool Decoder::CarriesData() const {
  switch (header_.type) {
    case kZfile:
    case kZdata:
    case kZsinit:
    case kZcommand:
      return true;
    default:
      return false;
  }
}

// A bad header leaves the decoder hunting, and no data is read for it, even if its type byte would
// call for some.
Event Decoder::HeaderDone(bool good) {
  state_ = State::kHunt;
  if (!good) return Event::kBadHeader;
  if (CarriesData()) {
    state_ = State::kData;
    // Subpackets after a hex header use CRC-16, as those after a kZbin header do.
    data32_ = format_ == kZbin32;
    StartSubpacket();
    // A hex header ends with CR LF, which are not the data's (a sender that escapes every
    // control character sends its ZSINIT so).
    lineEndsToSkip_ = format_ == kZhex ? 2 : 0;
  }
  return Event::kHeader;
}

// The CRC start values are those of Encoder::Subpacket: 0 for CRC-16, all ones for CRC-32.
void Decoder::StartSubpacket() {
  length_ = 0;
  subpacketDone_ = false;
  escaped_ = false;
  invalid_ = false;
  running16_ = 0;
  running32_ = 0xFFFFFFFFu;
}

Event Decoder::Take(std::uint8_t b) {
  // Five CAN cancel whatever is going on; a ZDLE is a CAN, but two never follow each other in
  // a frame.
  if (b == kZdle) {
    // The count runs in every state and across calls, and any other byte clears it, an XON
    // included. A CAN in the data is sent as 18 58, so it adds one at most.
    if (++cancels_ >= 5) {
      cancels_ = 0;
      state_ = State::kHunt;
      escaped_ = false;
      return Event::kCancel;
    }
  } else {
    cancels_ = 0;
  }
  std::uint8_t value = 0;
  bool isEnd = false;
  // The line's own XON and XOFF may fall anywhere, a header's start and hex digits too.
  if (IsFlowControl(b) && (state_ == State::kPad || state_ == State::kDle || state_ == State::kHex))
    return Event::kNone;
  switch (state_) {
    case State::kHunt:
      // The top bit is ignored, so a '*' with parity counts too. Further pads keep the kPad state,
      // which lets "*" and "**" both lead to a header.
      if ((b & 0x7F) == kZpad) state_ = State::kPad;
      return Event::kNone;
    case State::kPad:
      if (b == kZdle)
        state_ = State::kDle;
      else if ((b & 0x7F) != kZpad)
        state_ = State::kHunt;
      return Event::kNone;
    case State::kDle:
      format_ = b;
      rawLength_ = 0;
      escaped_ = false;
      invalid_ = false;
      hexHalf_ = false;
      if (b == kZhex)
        state_ = State::kHex;
      else if (b == kZbin || b == kZbin32)
        state_ = State::kBinary;
      else if (b != kZdle)  // ZPAD ZDLE ZDLE ...: a cancel being counted
        state_ = State::kHunt;
      return Event::kNone;
    case State::kHex: {
      const int v = HexValue(b);
      if (v < 0) return HeaderDone(false);
      if (!hexHalf_) {
        hexHigh_ = static_cast<std::uint8_t>(v);
        hexHalf_ = true;
        return Event::kNone;
      }
      hexHalf_ = false;
      raw_[rawLength_++] = static_cast<std::uint8_t>(hexHigh_ << 4 | v);
      // Type, four data bytes and two of CRC: fourteen digits in all. The line end after them is
      // skipped by the hunt, or by lineEndsToSkip_ when data follows.
      if (rawLength_ < 7) return Event::kNone;
      std::uint16_t crc = 0;
      for (std::size_t i = 0; i < 7; ++i)
        crc = Crc16(crc, raw_[i]);
      header_.type = raw_[0];
      std::copy_n(raw_.begin() + 1, 4, header_.data.begin());
      return HeaderDone(crc == 0);
    }
    case State::kBinary: {
      if (!Unescape(b, value, isEnd)) return Event::kNone;
      // A subpacket end has no place inside a header, so one here means that the header is
      // damaged.
      if (isEnd || invalid_) return HeaderDone(false);
      raw_[rawLength_++] = value;
      // Five bytes of header and four or two of CRC; raw_ holds the nine of the longer form.
      const std::size_t need = format_ == kZbin32 ? 9 : 7;
      if (rawLength_ < need) return Event::kNone;
      bool good = false;
      if (format_ == kZbin32) {
        const std::uint32_t crc = Crc32Of(std::span(raw_).first(5));
        good =
            crc ==
            (static_cast<std::uint32_t>(raw_[5]) | static_cast<std::uint32_t>(raw_[6]) << 8 |
             static_cast<std::uint32_t>(raw_[7]) << 16 | static_cast<std::uint32_t>(raw_[8]) << 24);
      } else {
        std::uint16_t crc = 0;
        for (std::size_t i = 0; i < 7; ++i)
          crc = Crc16(crc, raw_[i]);
        good = crc == 0;
      }
      header_.type = raw_[0];
      std::copy_n(raw_.begin() + 1, 4, header_.data.begin());
      return HeaderDone(good);
    }
    case State::kData:
      // Skips two bytes at most, and the first that is neither CR nor LF ends the skipping and is
      // handled as data below.
      if (lineEndsToSkip_ > 0) {
        --lineEndsToSkip_;
        if ((b & 0x7F) == '\r' || (b & 0x7F) == '\n') return Event::kNone;
        lineEndsToSkip_ = 0;
      }
      // The reset waits for this byte so that data() stayed valid after kData; a caller must use
      // the data before it feeds more.
      if (subpacketDone_) {
        subpacketDone_ = false;
        StartSubpacket();
      }
      if (!Unescape(b, value, isEnd)) return Event::kNone;
      if (invalid_) {
        state_ = State::kHunt;
        return Event::kBadData;
      }
      if (isEnd) {
        end_ = static_cast<SubpacketEnd>(value);
        AddToCrc(value);
        crcLength_ = 0;
        state_ = State::kDataCrc;
        return Event::kNone;
      }
      // A subpacket of exactly 8192 bytes passes, because its end is handled above; one data byte
      // more fails.
      if (length_ == data_.size()) {
        state_ = State::kHunt;
        return Event::kBadData;
      }
      data_[length_++] = value;
      AddToCrc(value);
      return Event::kNone;
    case State::kDataCrc: {
      if (!Unescape(b, value, isEnd)) return Event::kNone;
      if (isEnd || invalid_) {
        state_ = State::kHunt;
        return Event::kBadData;
      }
      crc_[crcLength_++] = value;
      const std::size_t need = data32_ ? 4 : 2;
      if (crcLength_ < need) return Event::kNone;
      bool good = false;
      if (data32_) {
        const std::uint32_t sent =
            static_cast<std::uint32_t>(crc_[0]) | static_cast<std::uint32_t>(crc_[1]) << 8 |
            static_cast<std::uint32_t>(crc_[2]) << 16 | static_cast<std::uint32_t>(crc_[3]) << 24;
        // The running value is still uninverted, while the sender put the inverted one on the
        // line.
        good = ~running32_ == sent;
      } else {
        good = Crc16(Crc16(running16_, crc_[0]), crc_[1]) == 0;
      }
      if (!good) {
        state_ = State::kHunt;
        return Event::kBadData;
      }
      // ZCRCE and ZCRCW close the frame, so a header must come next. After the other two the next
      // subpacket follows without a header and keeps the frame's CRC kind.
      if (end_ == kZcrce || end_ == kZcrcw) {
        state_ = State::kHunt;
      } else {
        state_ = State::kData;
        subpacketDone_ = true;  // the data stays readable until the next byte
      }
      return Event::kData;
    }
  }
  return Event::kNone;
}

}  // namespace quorvel::zmodem
