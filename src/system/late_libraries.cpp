#include "system/late_libraries.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// A library that the package depends on is missing or broken: the run
// ends as the dynamic loader would have ended it at the start, with its
// message and its status.
[[noreturn]] void cannotLoad(const char* what) {
  std::string line = std::string("tweetvox: error while loading shared libraries: ") + what + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(127);
}

}  // namespace

extern "C" {

// Where each entry point jumps (the generated source holds them).
extern void* tweetvox_late_slots[];
void* tweetvox_late_resolve(unsigned index);

// Called by an entry point the first time, with its index: loads its
// library once, looks the function up and keeps it in the slot, so that
// the next calls jump there at once. Two threads may both look it up; both
// find the same. What it keeps is never destroyed: a thread of the run
// (the emoji names') may still call while the process exits.
void* tweetvox_late_resolve(unsigned index) {
  constexpr unsigned kMostLibraries = 8;
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  static void* opened[kMostLibraries];
  static bool tried[kMostLibraries];
  // Why the library could not be loaded, for every thread that asks.
  static char failure[512];
  const LateFunction& function = kLateFunctions[index];
  if (function.Library >= kMostLibraries) cannotLoad("too many libraries to load late");
  ::pthread_mutex_lock(&mutex);
  if (!tried[function.Library]) {
    tried[function.Library] = true;
    opened[function.Library] = ::dlopen(kLateLibraries[function.Library], RTLD_NOW | RTLD_LOCAL);
    if (const char* why = opened[function.Library] ? nullptr : ::dlerror()) {
      std::snprintf(failure, sizeof failure, "%s", why);
    }
  }
  void* library = opened[function.Library];
  ::pthread_mutex_unlock(&mutex);
  if (!library) cannotLoad(failure);
  void* found = ::dlsym(library, function.Name);
  if (!found) cannotLoad((std::string(kLateLibraries[function.Library]) + ": no symbol " +
                          function.Name).c_str());
  __atomic_store_n(&tweetvox_late_slots[index], found, __ATOMIC_RELEASE);
  return found;
}

}  // extern "C"

// The way from an entry point to the lookup and on to the function: every
// register that may carry an argument (rdi, rsi, rdx, rcx, r8, r9, al for a
// variadic call, xmm0 to xmm7) is kept across the lookup, and the function
// is entered as if called from the caller itself. r11 holds the index.
asm(R"(
    .text
    .globl tweetvox_late_first_call
    .hidden tweetvox_late_first_call
    .type tweetvox_late_first_call, @function
tweetvox_late_first_call:
    endbr64
    pushq %rbp
    movq %rsp, %rbp
    subq $192, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %rax, 48(%rsp)
    movdqu %xmm0, 64(%rsp)
    movdqu %xmm1, 80(%rsp)
    movdqu %xmm2, 96(%rsp)
    movdqu %xmm3, 112(%rsp)
    movdqu %xmm4, 128(%rsp)
    movdqu %xmm5, 144(%rsp)
    movdqu %xmm6, 160(%rsp)
    movdqu %xmm7, 176(%rsp)
    movl %r11d, %edi
    call tweetvox_late_resolve
    movq %rax, %r11
    movq 0(%rsp), %rdi
    movq 8(%rsp), %rsi
    movq 16(%rsp), %rdx
    movq 24(%rsp), %rcx
    movq 32(%rsp), %r8
    movq 40(%rsp), %r9
    movq 48(%rsp), %rax
    movdqu 64(%rsp), %xmm0
    movdqu 80(%rsp), %xmm1
    movdqu 96(%rsp), %xmm2
    movdqu 112(%rsp), %xmm3
    movdqu 128(%rsp), %xmm4
    movdqu 144(%rsp), %xmm5
    movdqu 160(%rsp), %xmm6
    movdqu 176(%rsp), %xmm7
    leave
    jmp *%r11
    .size tweetvox_late_first_call, .-tweetvox_late_first_call
)");
