#ifndef VELMORACLIENTCPP11_FIXTURE_H
#define VELMORACLIENTCPP11_FIXTURE_H

#include <velmora/binding.h>

extern velmoraapi fixture_api;

// Counts the sentinels alive: an unwound frame leaves none behind.
extern int fixture_live;
struct sentinel {
    sentinel() { fixture_live++; }
    ~sentinel() { fixture_live--; }
};

#endif
