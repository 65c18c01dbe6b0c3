#ifndef VELMORA_BUFFER_INTERNAL_H
#define VELMORA_BUFFER_INTERNAL_H

#include <velmora/buffer.h>

// `len` bytes counted in fill at once, with room for a terminator after
// them, for the caller to write before any other call; left unzeroed by the
// growth. NULL, the buffer unchanged, when the growth is refused.
char *bufspace(bytebuf *buf, size_t len);

#endif
