#pragma once
// Reading a stretch of an open file at a position, as the PDF reader and the TIFF reader both do in blocks.
#include <cstddef>

namespace base
{

// Reads up to `size` bytes at `offset` of an open descriptor into `buffer`, resuming after interruptions
// and short reads, and leaves the descriptor's own position where it was. The count read: short only at the
// end of the file or on an error; 0 for a negative offset or size.
long read_at(int fd, void* buffer, long size, long offset);

} // namespace base
