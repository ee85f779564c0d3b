// The plain text upload: a file's lines sent as they stand, paced, each ended as the remote
// wants (CR, or CR LF).
#pragma once

namespace quorvel {

struct Program;

void PlainTextSend(Program& p);

}  // namespace quorvel
