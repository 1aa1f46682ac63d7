#include <curl/curl.h>

#include <cstdio>

#include "driver.hpp"

int main() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::puts("error: libcurl could not be initialised");
    return 1;
  }
  int status = runTweetvox();
  curl_global_cleanup();
  return status;
}
