// The telnet protocol on one connection, through libtelnet: data in both directions with IAC
// doubled and undoubled, binary mode asked for both ways so that XMODEM passes unharmed,
// options we do not support refused, terminal type and window size answered. No I/O here:
// bytes from the network go in, data for the program and bytes for the network come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace quorvel::link {

class TelnetCodec {
 public:
  enum class Role {
    kClient,  // we called: a terminal on a remote host
    kServer,  // we answered: the caller's telnet client is the terminal
  };
  static constexpr const char* kTerminalType = "ANSI";
  static constexpr int kColumns = 80;
  static constexpr int kRows = 24;

  explicit TelnetCodec(Role role);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The opening negotiation; its bytes land in Outbound().
  void Start();
  // Bytes from the network: their data is appended to data (never more bytes than came in).
  void Receive(const std::uint8_t* bytes, std::size_t size, std::string& data);
  // Data to send: appended to Outbound() as the protocol wants it.
  void Send(const std::uint8_t* data, std::size_t size);
  void SendBreak();
  // What has to go out on the network, oldest first; the owner erases what it wrote.
  std::string& Outbound() { return outbound_; }
  std::size_t OutboundSize() const { return outbound_.size(); }

  bool SendingBinary() const { return sendBinary_; }
  bool ReceivingBinary() const { return receiveBinary_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Event(telnet_event_t& event);
  void AppendData(const char* bytes, std::size_t size);

  Role role_;
  telnet_t* telnet_ = nullptr;
  std::string outbound_;
  std::string* data_ = nullptr;  // where Receive puts data while libtelnet runs
  bool sendBinary_ = false;
  bool receiveBinary_ = false;
  bool lastWasCr_ = false;
  bool crSentLast_ = false;  // the last data sent ended in a CR whose NUL or LF is to come  // NVT:
                             // a CR from a remote not in binary mode may be followed by NUL
  // A sub-negotiation too long for libtelnet's buffer: the library gives up on it and reads
  // its remaining bytes as data. They are dropped here until the IAC SE that ends it.
  bool droppingSubnegotiation_ = false;
  // A remote that sends IAC SB COMPRESS2 IAC SE turns on libtelnet's inflation of all it sends
  // next, asked or not: a few bytes could then become megabytes. Nothing of such a stream is
  // taken; the library is started afresh once its read is done.
  bool remoteCompressed_ = false;
  void StartLibrary();
};

}  // namespace quorvel::link
