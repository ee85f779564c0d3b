#include "expr/expand.h"

namespace quorvel {

// No references are replaced yet: lines pass through as they are written.
void ExpandText(Program& /*p*/, Text& /*text*/) {}

}  // namespace quorvel
