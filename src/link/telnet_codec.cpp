#include "link/telnet_codec.h"

#include <libtelnet.h>
#include <cstddef>  // libtelnet.h uses size_t without including it
#include <string_view>

#include "base/control_codes.h"

namespace quorvel::link {
namespace {

// The options each side supports; everything else is refused (libtelnet answers WONT/DONT).
const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT}, {-1, 0, 0},
};
// As the answering side we are the host: we echo (host mode echoes the caller's typing
// itself, and keeps a password unechoed), and the caller's client sends each key at once.
const telnet_telopt_t kServerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(Role role) : role_(role) {
  StartLibrary();
}

void TelnetCodec::StartLibrary() {
  telnet_ = telnet_init(role_ == Role::kClient ? kClientOptions : kServerOptions,
                        &TelnetCodec::OnEvent, 0, this);
}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::Start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  if (role_ == Role::kServer) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  }
}

void TelnetCodec::Receive(const std::uint8_t* bytes, std::size_t size, std::string& data) {
  data_ = &data;
  telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), size);
  data_ = nullptr;
  if (remoteCompressed_) {
    // The options agreed so far stay as this codec knows them; the library forgets them.
    telnet_free(telnet_);
    StartLibrary();
    remoteCompressed_ = false;
  }
}

void TelnetCodec::Send(const std::uint8_t* data, std::size_t size) {
  if (sendBinary_) {
    telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
    return;
  }
  // NVT: a CR not followed by LF goes out as CR NUL, or the remote takes the next byte
  // as the second half of a line end. A CR that ends the data waits for the next data to
  // say which it is: a CR LF cut in two is not CR NUL LF.
  if (size == 0) return;
  if (crSentLast_ && data[0] != kLineFeed) telnet_send(telnet_, &kNul, 1);
  std::size_t from = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] != kReturn || data[i + 1] == kLineFeed) continue;
    telnet_send(telnet_, reinterpret_cast<const char*>(data + from), i + 1 - from);
    telnet_send(telnet_, &kNul, 1);
    from = i + 1;
  }
  telnet_send(telnet_, reinterpret_cast<const char*>(data + from), size - from);
  crSentLast_ = data[size - 1] == kReturn;
}

void TelnetCodec::SendBreak() {
  telnet_iac(telnet_, TELNET_BREAK);
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetCodec*>(self)->Event(*event);
}

void TelnetCodec::AppendData(const char* bytes, std::size_t size) {
  if (!data_ || droppingSubnegotiation_ || remoteCompressed_) return;
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == kNul && lastWasCr_ && !receiveBinary_) {
      lastWasCr_ = false;  // CR NUL is a bare CR
      continue;
    }
    lastWasCr_ = b == kReturn;
    data_->push_back(static_cast<char>(b));
  }
}

void TelnetCodec::Event(telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA:
      AppendData(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_SEND:
      outbound_.append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_WILL:  // the remote will do it (we agreed)
      if (event.neg.telopt == TELNET_TELOPT_BINARY) receiveBinary_ = true;
      break;
    case TELNET_EV_WONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) receiveBinary_ = false;
      break;
    case TELNET_EV_DO:  // the remote wants us to do it (we agreed)
      if (event.neg.telopt == TELNET_TELOPT_BINARY) sendBinary_ = true;
      if (event.neg.telopt == TELNET_TELOPT_NAWS) {
        const char size[4] = {0, static_cast<char>(kColumns), 0, static_cast<char>(kRows)};
        telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, size, sizeof size);
      }
      break;
    case TELNET_EV_DONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) sendBinary_ = false;
      break;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, kTerminalType);
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      // The sub-negotiation buffer's limit: libtelnet 0.21 reports it as a warning whose code
      // field holds no valid value (reading it is undefined), so its message is what tells it.
      if (std::string_view(event.error.msg ? event.error.msg : "")
              .starts_with("subnegotiation buffer size limit"))
        droppingSubnegotiation_ = true;
      break;
    case TELNET_EV_COMPRESS:
      if (event.compress.state) remoteCompressed_ = true;
      break;
    case TELNET_EV_IAC:
      if (event.iac.cmd == TELNET_SE) droppingSubnegotiation_ = false;
      break;
    case TELNET_EV_SUBNEGOTIATION:  // a sub-negotiation begun after it: its IAC SE ends both
      droppingSubnegotiation_ = false;
      break;
    default:
      // Other commands (a remote's break, interrupt, GA, NOP) and the library's reports of
      // malformed input change nothing: data keeps flowing.
      break;
  }
}

}  // namespace quorvel::link
