// The thirteen functions of the C API are the library's only exports
// (compiled with hidden visibility by default; on Windows, velmora-win.def
// lists them).
//
// velmora's own calls between these functions must reach velmora's
// definitions, never a same-named function that a library loaded earlier put
// in the global namespace. On ELF, protected visibility binds them inside the
// library at link time; Mach-O and PE bind a library's calls to its own
// functions directly anyway.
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
