// VELMORA_EXPORT marks the C API's functions, the library's only exports
// (configure says how the rest is kept out). Protected on ELF, so that
// velmora's calls between them bind inside the library, never to a
// same-named function a library loaded earlier put in the global namespace;
// Mach-O and PE bind a library's calls to its own functions anyway.
#ifndef VELMORA_EXPORTS_H
#define VELMORA_EXPORTS_H

// <velmora/buffer.h> declares the functions themselves only for velmora's
// own sources, which include this header before it.
#ifndef VELMORA_BUILDING
#define VELMORA_BUILDING
#endif

#if defined(__ELF__)
#define VELMORA_EXPORT __attribute__((visibility("protected")))
#elif defined(__GNUC__) && !defined(_WIN32)
#define VELMORA_EXPORT __attribute__((visibility("default")))
#else
#define VELMORA_EXPORT
#endif

#endif
