// The harness's switch: with VELMORA_PLANT_FAILURE set to anything, each
// suite gains one failure, which its runner must report as a failed run.
#ifndef VELMORA_PLANTED_H
#define VELMORA_PLANTED_H

#include <cstdio>
#include <cstdlib>

#define PLANTED_MESSAGE "planted by VELMORA_PLANT_FAILURE"

inline bool failureplanted()
{
    const char *value = getenv("VELMORA_PLANT_FAILURE");
    return value && *value;
}

// For the fuzzers: the first input fails as a found fault would.
inline void abortifplanted()
{
    static const bool planted = failureplanted();
    if (planted) {
        fprintf(stderr, "%s\n", PLANTED_MESSAGE);
        abort();
    }
}

#endif
