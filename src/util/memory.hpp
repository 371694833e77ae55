#pragma once

namespace tarnwick::util {

// Gives the operating system back the free memory the allocator holds, where the allocator
// allows it (glibc). Costs a walk over the free memory and faults when it is used again: for
// after a large free, when nothing waits.
void give_back_free_memory();

}  // namespace tarnwick::util
