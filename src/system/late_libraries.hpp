#pragma once

// The libraries that only some runs need (ICU for the text and the phrases,
// expat for CLDR's emoji names) are not linked: each of their functions
// that the program calls has an entry point of its own symbol, built at
// build time (cmake/late_functions.cmake), and the first call of one loads
// its library and looks the function up. A run that prints and says
// nothing never maps them.

/// A function of a library loaded late: its symbol, and its library's
/// index in `kLateLibraries`.
struct LateFunction {
  const char* Name;
  unsigned Library;
};

/// The libraries' sonames, and the functions, in the order of their entry
/// points' slots.
extern const char* const kLateLibraries[];
extern const LateFunction kLateFunctions[];
