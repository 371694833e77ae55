/*
 * On glibc, asks malloc_trim to release free heap memory; elsewhere it does nothing.
 */
#include "util/memory.hpp"

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tarnwick::util {

void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace tarnwick::util
