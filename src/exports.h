// The C API, the only exports. Protected on ELF, so that velmora's own calls
// never bind to a same-named function loaded earlier; Mach-O and PE bind
// inside the library anyway.
#ifndef VELMORA_EXPORTS_H
#define VELMORA_EXPORTS_H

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
