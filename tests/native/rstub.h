// R's part for the tests of <velmora/binding.h>, played by rstub.cpp:
// R_FindSymbol() finds velmora's functions (the core linked into the test
// binary) only while a test says velmora's library is loaded, and
// Rf_error() throws rstub::rerror, so that a stand-in's R error can be
// caught.
#ifndef VELMORA_RSTUB_H
#define VELMORA_RSTUB_H

#include <stdexcept>
#include <string>

#include <velmora/binding.h>

namespace rstub {

struct rerror : std::runtime_error {
    explicit rerror(const std::string &message) : std::runtime_error(message) {}
};

// Whether R_FindSymbol() finds velmora's functions; true at the start.
void setloaded(bool loaded);

// How many lookups R_FindSymbol() has answered so far.
long lookups();

// What R_FindSymbol() finds under the name b64encode, whose real entry the
// native suite does not build: it returns its argument.
SEXP b64encode(SEXP x);

// A binding filled from the core, for tests that need one.
velmoraapi bound();

}  // namespace rstub

#endif
