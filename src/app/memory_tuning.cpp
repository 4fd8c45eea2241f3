#include "app/memory_tuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varnook::app {

void tuneAllocatorForImages() {
#if defined(__GLIBC__)
  // 256 KB: far below a decoded picture (a 512 x 512 RGBA thumbnail source is
  // 1 MB), far above the small blocks of JSON and text that make up the rest.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace varnook::app
