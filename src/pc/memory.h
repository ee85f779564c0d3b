// The 1 MiB real-mode memory image: the interrupt vector table at 0000:0000, the BIOS data
// area at 0040:0000 and the text screen at B800:0000 (B000:0000 in video mode 7).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace quorvel::pc {

struct FarPointer {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  bool IsNull() const { return segment == 0 && offset == 0; }
  friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

namespace bda {
constexpr std::uint16_t kSegment = 0x0040;
constexpr std::uint16_t kVideoMode = 0x49;        // byte: 3 = 80 x 25 colour text, 7 = mono
constexpr std::uint16_t kScreenColumns = 0x4A;    // word
constexpr std::uint16_t kPageOffset = 0x4E;       // word: where the displayed page starts
constexpr std::uint16_t kCursorPosition = 0x50;   // per page: column byte, then row byte (0-based)
constexpr std::uint16_t kCursorStartLine = 0x61;  // of the cursor type; bit 5 hides the cursor
constexpr std::uint16_t kActivePage = 0x62;       // byte: the page the screen shows
}  // namespace bda

constexpr std::uint16_t kColourTextSegment = 0xB800;
constexpr std::uint16_t kMonoTextSegment = 0xB000;
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;
// The CGA's 16 KB hold four 80 x 25 pages, 4 KB apart. The program writes page 0; another
// page is shown over it (a view of the program's own) while page 0 goes on changing unseen.
constexpr int kPageBytes = 0x1000;
constexpr int kScreenPages = 4;

class Memory {
 public:
  static constexpr std::uint32_t kSize = 1u << 20;
  // The interrupt vector table, 256 far pointers at 0000:0000.
  static constexpr std::uint32_t kVectorTableEnd = 0x400;

  // Taken zeroed from the system: the pages the program never touches (most of them) cost
  // no memory, where filling the image with zeros would make every one of them resident.
  Memory() : bytes_(static_cast<std::uint8_t*>(std::calloc(kSize, 1))) {
    if (!bytes_) throw std::bad_alloc();
  }

  static std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
    return ((std::uint32_t{segment} << 4) + offset) & (kSize - 1);  // wraps like the 8086
  }
  std::uint8_t Read(std::uint16_t segment, std::uint16_t offset) const {
    return bytes_[Linear(segment, offset)];
  }
  void Write(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    bytes_[Linear(segment, offset)] = value;
  }
  std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset) const {
    return static_cast<std::uint16_t>(Read(segment, offset) |
                                      Read(segment, static_cast<std::uint16_t>(offset + 1)) << 8);
  }
  void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    Write(segment, offset, static_cast<std::uint8_t>(value));
    Write(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
  }
  std::uint8_t* At(std::uint32_t linear) { return &bytes_[linear & (kSize - 1)]; }
  const std::uint8_t* At(std::uint32_t linear) const { return &bytes_[linear & (kSize - 1)]; }

  FarPointer ReadVector(std::uint8_t number) const {
    const std::uint32_t at = std::uint32_t{number} * 4;
    return {Word(at + 2), Word(at)};
  }
  void WriteVector(std::uint8_t number, FarPointer routine) {
    const std::uint32_t at = std::uint32_t{number} * 4;
    bytes_[at] = static_cast<std::uint8_t>(routine.offset);
    bytes_[at + 1] = static_cast<std::uint8_t>(routine.offset >> 8);
    bytes_[at + 2] = static_cast<std::uint8_t>(routine.segment);
    bytes_[at + 3] = static_cast<std::uint8_t>(routine.segment >> 8);
  }

  // The segment of the text screen for the current video mode.
  std::uint16_t ScreenSegment() const {
    return Read(bda::kSegment, bda::kVideoMode) == 7 ? kMonoTextSegment : kColourTextSegment;
  }
  std::uint8_t* Screen() { return At(Linear(ScreenSegment(), 0)); }
  const std::uint8_t* Screen() const { return At(Linear(ScreenSegment(), 0)); }
  std::uint8_t* ScreenPage(int page) {
    return At(Linear(ScreenSegment(), static_cast<std::uint16_t>(PageStart(page))));
  }
  // What the screen shows: the page the BIOS data area names (page 0 unless one was chosen).
  int DisplayedPage() const { return Read(bda::kSegment, bda::kActivePage) % kScreenPages; }
  const std::uint8_t* DisplayedScreen() const {
    return At(Linear(ScreenSegment(), static_cast<std::uint16_t>(PageStart(DisplayedPage()))));
  }
  static int PageStart(int page) { return (page % kScreenPages) * kPageBytes; }

 private:
  std::uint16_t Word(std::uint32_t at) const {
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }

  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t[], Free> bytes_;
};

}  // namespace quorvel::pc
