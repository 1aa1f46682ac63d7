// Checks the phrase catalogue at build time, so that a broken phrase fails
// the build: tweetvox_check_catalogue PACKAGE.dat STAMP LANGUAGE...
// Prints what is wrong, one line each, and exits 1; else touches STAMP.

#include <unicode/uclean.h>
#include <unicode/udata.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wording/catalogue_check.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PACKAGE.dat STAMP LANGUAGE...\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // ICU reads its data in place, aligned as a double.
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  std::vector<double> data(bytes.size() / sizeof(double) + 1);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(data.data()));
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  UErrorCode error = U_ZERO_ERROR;
  udata_setAppData(kPhrasePackage, data.data(), &error);
  if (U_FAILURE(error)) {
    std::fprintf(stderr, "%s: %s is no ICU data package (%s)\n", argv[0], argv[1],
                 u_errorName(error));
    return 1;
  }
  std::vector<std::string> problems =
      catalogueProblems(kPhrasePackage, std::vector<std::string>(argv + 3, argv + argc));
  u_cleanup();
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "phrase catalogue: %s\n", problem.c_str());
  }
  if (!problems.empty()) return 1;
  std::ofstream stamp(argv[2]);
  return stamp ? 0 : 1;
}
