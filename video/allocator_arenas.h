#pragma once
// How many heaps the C allocator keeps for the process's threads. glibc gives a thread that meets
// a busy heap a heap of its own, up to eight per core, and a heap never goes back: every phone
// window or preview starts threads that decode and convert frame-sized pictures, so each window
// opened and closed could leave a heap of free frames behind until there are dozens of them.
namespace video {

// Bounds the heaps to a few; called once at start, before the first thread.
void limitAllocatorArenas();

// Gives the pages of the heaps' free memory back to the system, off the calling thread: a closed
// window's frames are free but stay resident in the heaps they came from until then. Any thread.
void returnFreedMemory();

}  // namespace video
