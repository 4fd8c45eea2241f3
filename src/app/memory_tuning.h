#pragma once

namespace varnook::app {

// Tunes the C library's allocator for a process that decodes many pictures
// of a few MB each (output images, library thumbnails) on several worker
// threads. Call once at the top of main, before any thread starts.
//
// With glibc, a freed large block raises the threshold above which blocks are
// mapped on their own, so after the first few decodes every picture comes from
// the heap, and the heap of each thread keeps what it once held: scrolling a
// library of 100,000 images left the process at about 300 MB. A fixed
// threshold keeps pictures in mappings that go back to the system when
// freed, and two arenas keep the worker threads from holding a heap each.
// Elsewhere (the Windows heap maps large blocks by itself) it does nothing.
void tuneAllocatorForImages();

}  // namespace varnook::app
