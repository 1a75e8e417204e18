// The one way tests fake the host: the system-call table put back by scope, and an injector
// that makes the n-th call of any entry of the seam fail with a chosen errno.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cassert>
#include <cstddef>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/host/syscalls.h"

namespace support {

// Puts the system-call table back as it was when the scope began, whatever a test installed in
// it and however the scope ends.
class ScopedSysCalls {
 public:
  ScopedSysCalls() : saved_(Sys()) {}
  ~ScopedSysCalls() { Sys() = saved_; }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

  // The table as it was, for fakes that pass calls on.
  const SysCalls& saved() const { return saved_; }

 private:
  SysCalls saved_;
};

// One entry of the seam, as the injector names and hooks it; made by SEAM_ENTRY(name).
struct SeamEntry {
  const char* name;
  void (*install)(SysCalls& table);
  const void* id;
};

// What happens to the calls of one entry.
struct Fault {
  SeamEntry entry;
  long nth = 1;  // the call that fails, counted from 1 in the injector's scope; 0: every call
  int err = EIO;
  // For read, write, pread and pwrite: half of the bytes move for real and the call says so.
  bool shortTransfer = false;
  // The call is made for real and then reported as failed (a close that closes but reports).
  bool takesEffect = false;
  long result = -1;  // what a failing call returns when it returns a number; pointers get null
};

namespace detail {

struct Rule {
  Fault fault;
  long seen = 0;
};

struct InjectorState {
  std::mutex mutex;  // a fake may be called from more than one thread
  SysCalls under;
  std::vector<Rule> rules;
  bool fired = false;
  std::string target;
};

inline InjectorState*& ActiveInjector() {
  static InjectorState* active = nullptr;
  return active;
}

inline std::string FileOfDescriptor(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : link;
}

// The file a call is about, from its first argument.
template <typename... A>
std::string TargetOf(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const auto& first = std::get<0>(std::tie(args...));
    using First = std::decay_t<decltype(first)>;
    if constexpr (std::is_same_v<First, const char*>) {
      return first != nullptr ? first : "";
    } else if constexpr (std::is_same_v<First, int>) {
      return FileOfDescriptor(first);
    } else if constexpr (std::is_same_v<First, DIR*>) {
      return first != nullptr ? FileOfDescriptor(::dirfd(first)) : "";
    } else {
      return {};
    }
  }
}

template <typename R>
R FailedResult(long result) {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(result);
  }
}

template <auto Entry>
struct Hook;

template <typename R, typename... A, R (*SysCalls::*Entry)(A...)>
struct Hook<Entry> {
  static inline const char id = 0;

  static R Call(A... args) {
    InjectorState& s = *ActiveInjector();
    Rule* chosen = nullptr;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (Rule& r : s.rules) {
        if (r.fault.entry.id != &id) continue;
        ++r.seen;
        if (chosen == nullptr && (r.fault.nth == 0 || r.seen == r.fault.nth)) chosen = &r;
      }
      if (chosen != nullptr && chosen->fault.nth != 0) {
        s.fired = true;
        s.target = TargetOf(args...);
      }
    }
    if (chosen == nullptr) return (s.under.*Entry)(args...);
    const Fault& f = chosen->fault;
    if constexpr (sizeof...(A) >= 3) {
      using Size = std::tuple_element_t<2, std::tuple<A...>>;
      if constexpr (std::is_same_v<Size, std::size_t>) {
        std::tuple<A...> call(args...);
        if (f.shortTransfer && std::get<2>(call) > 1) {
          std::get<2>(call) /= 2;
          return std::apply(s.under.*Entry, call);
        }
      }
    }
    if (f.takesEffect) (void)(s.under.*Entry)(args...);
    errno = f.err;
    return FailedResult<R>(f.result);
  }

  static void Install(SysCalls& table) { table.*Entry = &Call; }
};

}  // namespace detail

template <auto Entry>
SeamEntry Seam(const char* name) {
  return {name, &detail::Hook<Entry>::Install, &detail::Hook<Entry>::id};
}

// An entry of the seam by its field name in SysCalls: SEAM_ENTRY(read).
#define SEAM_ENTRY(field) ::support::Seam<&SysCalls::field>(#field)

// Faults for the calls made while it lives; calls it has no fault for pass on to the table as
// it was, which it puts back at the end of its scope. One injector at a time.
// A fake of an entry must not throw, and what it counts it must count safely.
class FaultInjector {
 public:
  FaultInjector() {
    assert(detail::ActiveInjector() == nullptr);
    state_.under = Sys();
    detail::ActiveInjector() = &state_;
  }
  explicit FaultInjector(const Fault& fault) : FaultInjector() { Add(fault); }
  ~FaultInjector() {
    Sys() = state_.under;
    detail::ActiveInjector() = nullptr;
  }
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  void Add(const Fault& fault) {
    state_.rules.push_back({fault, 0});
    fault.entry.install(Sys());
  }

  // Whether a counted fault (one with an nth) has struck, and the file its call was about.
  bool fired() const { return state_.fired; }
  const std::string& target() const { return state_.target; }
  // The calls of an entry made so far under a fault for it.
  long calls(const SeamEntry& entry) const {
    for (const detail::Rule& r : state_.rules) {
      if (r.fault.entry.id == entry.id) return r.seen;
    }
    return 0;
  }

 private:
  detail::InjectorState state_;
};

}  // namespace support
