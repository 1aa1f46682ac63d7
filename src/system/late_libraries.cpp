#include "system/late_libraries.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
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
// find the same.
__attribute__((visibility("hidden"))) void* tweetvox_late_resolve(unsigned index) {
  static std::mutex mutex;
  static std::map<unsigned, void*> opened;
  const LateFunction& function = kLateFunctions[index];
  void* library;
  {
    std::lock_guard lock(mutex);
    auto [at, added] = opened.try_emplace(function.Library, nullptr);
    if (added) at->second = ::dlopen(kLateLibraries[function.Library], RTLD_NOW | RTLD_LOCAL);
    library = at->second;
  }
  if (!library) cannotLoad(::dlerror());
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
