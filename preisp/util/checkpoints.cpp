#include "checkpoints.h"

namespace zov {

void Reach(Checkpoint) {}

}  // namespace zov
