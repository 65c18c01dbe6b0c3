// Buffer operations for velmora's own code only, not exported.
#ifndef VELMORA_BUFFER_INTERNAL_H
#define VELMORA_BUFFER_INTERNAL_H

#include <velmora/buffer.h>

// Room for `len` more bytes and a terminator after them, counted in fill at
// once: a pointer to the `len` bytes, which the caller must then write,
// before any other operation on the buffer. As bufgrow(buf, fill + len + 1)
// grows it, except that a growth leaves those `len` bytes unzeroed (only the
// spare area past them is zeroed). NULL, with the buffer unchanged, when the
// growth is refused.
char *bufspace(bytebuf *buf, size_t len);

#endif
