// The fuzz input taken apart into values, as libFuzzer's data provider does it (the same
// bytes give the same values, so the stored corpora keep their meaning), but built by any
// compiler: the seed corpora are replayed by the GCC builds too. Numbers are taken from the
// end of the input, texts from its front.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace quorvel::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), remaining_(size) {}

  std::size_t remaining_bytes() const { return remaining_; }

  template <typename T>
  T ConsumeIntegralInRange(T min, T max) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(std::uint64_t));
    const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    std::uint64_t result = 0;
    std::size_t offset = 0;
    while (offset < sizeof(T) * CHAR_BIT && (range >> offset) > 0 && remaining_ != 0) {
      --remaining_;
      result = (result << CHAR_BIT) | data_[remaining_];
      offset += CHAR_BIT;
    }
    if (range != std::numeric_limits<std::uint64_t>::max()) result = result % (range + 1);
    return static_cast<T>(static_cast<std::uint64_t>(min) + result);
  }

  template <typename T>
  T ConsumeIntegral() {
    return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }

  bool ConsumeBool() { return (ConsumeIntegral<std::uint8_t>() & 1) != 0; }

  // Up to maxLength bytes; a backslash followed by anything but a backslash ends the text
  // early, so that the fuzzer can choose the length.
  std::string ConsumeRandomLengthString(std::size_t maxLength) {
    std::string result;
    for (std::size_t i = 0; i < maxLength && remaining_ != 0; ++i) {
      char next = static_cast<char>(Take());
      if (next == '\\' && remaining_ != 0) {
        next = static_cast<char>(Take());
        if (next != '\\') break;
      }
      result += next;
    }
    return result;
  }

  std::string ConsumeRemainingBytesAsString() {
    std::string result(reinterpret_cast<const char*>(data_), remaining_);
    data_ += remaining_;
    remaining_ = 0;
    return result;
  }

 private:
  std::uint8_t Take() {
    --remaining_;
    return *data_++;
  }

  const std::uint8_t* data_;
  std::size_t remaining_;
};

}  // namespace quorvel::fuzz
