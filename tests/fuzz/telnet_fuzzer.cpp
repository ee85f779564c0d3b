// The telnet codec on any bytes from the network, in both roles: the first byte picks the
// role and how the input is cut into reads. Never a crash or a hang; never more data out
// than came in; after the input and an IAC SE, plain data passes again whole; whatever the
// codec answers is itself telnet that a codec of the other role reads without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "link/telnet_codec.h"

using quorvel::link::TelnetCodec;

namespace {

constexpr std::uint8_t kIac = 255, kSe = 240;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool server = data[0] & 1;
  const std::size_t piece = 1 + (data[0] >> 1);  // 1..128 bytes a read
  ++data;
  --size;
  TelnetCodec codec(server ? TelnetCodec::Role::kServer : TelnetCodec::Role::kClient);
  codec.Start();
  std::string data_out;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    std::string got;
    codec.Receive(data + at, n, got);
    quorvel::fuzz::Require(got.size() <= n);
    data_out += got;
  }
  // The codec's replies, read by the other side.
  TelnetCodec peer(server ? TelnetCodec::Role::kClient : TelnetCodec::Role::kServer);
  std::string ignored;
  const std::string& replies = codec.Outbound();
  peer.Receive(reinterpret_cast<const std::uint8_t*>(replies.data()), replies.size(), ignored);
  // Whatever state the input left, an IAC SE ends it and data flows again. "xyz" has no byte
  // that a state of telnet could take as anything but data.
  const std::uint8_t end[] = {kIac, kSe, kIac, kSe};
  codec.Receive(end, sizeof end, ignored);
  std::string after;
  const std::uint8_t plain[] = {'x', 'y', 'z'};
  codec.Receive(plain, sizeof plain, after);
  quorvel::fuzz::Require(after == "xyz");
  return 0;
}
