#pragma once

// How the process takes memory. Running out is an outcome like any other:
// every allocation that fails, through new or the standard containers,
// ends the run with the fatal line "out of memory" and status 1, never
// with an abort or an exception.

namespace quillmark {

/// Sets the allocator up for a run; main calls it first. Where address
/// space is limited the allocator then keeps one arena, so that the address
/// space of a run with many threads tracks the memory it uses (each arena
/// reserves tens of MiB).
void SetUpMemory();

}  // namespace quillmark
