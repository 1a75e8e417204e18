// Failures carried as values: what failed and why, handed back by the call that failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// A failed DOS operation: its code (a DosError), what was tried on the host, and the system's
// text for why it failed (empty when that is not known).
struct DosFailure {
  std::uint16_t code = 0;
  std::string hostPath;
  std::string reason;

  // "  (host path: reason)", the line's tail under a report; empty when the reason is not known.
  [[nodiscard]] std::string Reason() const {
    if (reason.empty()) return {};
    return "  (" + (hostPath.empty() ? std::string() : hostPath + ": ") + reason + ")";
  }
};

// Done, or failed with its failure.
class [[nodiscard]] DosStatus {
 public:
  DosStatus() = default;
  DosStatus(DosFailure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool Ok() const { return !failure_; }
  explicit operator bool() const { return Ok(); }
  // Only when not Ok().
  [[nodiscard]] const DosFailure& Failure() const { return *failure_; }
  // The DOS code: 0 when done.
  [[nodiscard]] std::uint16_t Code() const { return failure_ ? failure_->code : 0; }

 private:
  std::optional<DosFailure> failure_;
};

// What was done to a file, then its close: a failed close, the later failure, is the one told.
[[nodiscard]] inline DosStatus ThenClosed(DosStatus done, DosStatus closed) {
  return closed ? std::move(done) : std::move(closed);
}

// A value, or failed with its failure.
template <typename T>
class [[nodiscard]] DosResult {
 public:
  DosResult(T value) : value_(std::move(value)) {}                 // NOLINT: implicit by design
  DosResult(DosFailure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  // Only when Ok().
  [[nodiscard]] const T& Value() const { return *value_; }
  [[nodiscard]] T& Value() { return *value_; }
  // Only when not Ok().
  [[nodiscard]] const DosFailure& Failure() const { return failure_; }

 private:
  std::optional<T> value_;
  DosFailure failure_;
};

// The answer of a look: found with what was found, nothing there, or unknown because the look
// itself failed. Unknown is never to be taken as nothing there.
template <typename T>
class [[nodiscard]] Looked {
 public:
  [[nodiscard]] static Looked Found(T value) { return Looked(std::move(value)); }
  [[nodiscard]] static Looked Missing() { return Looked(); }
  [[nodiscard]] static Looked Unknown(DosFailure failure) { return Looked(std::move(failure)); }

  [[nodiscard]] bool IsFound() const { return value_.has_value(); }
  [[nodiscard]] bool IsMissing() const { return !value_ && !failure_; }
  [[nodiscard]] bool IsUnknown() const { return failure_.has_value(); }
  // Only when IsFound().
  [[nodiscard]] const T& Value() const { return *value_; }
  // Only when IsUnknown().
  [[nodiscard]] const DosFailure& Failure() const { return *failure_; }

 private:
  Looked() = default;
  explicit Looked(T value) : value_(std::move(value)) {}
  explicit Looked(DosFailure failure) : failure_(std::move(failure)) {}

  std::optional<T> value_;
  std::optional<DosFailure> failure_;
};

// A look whose answer is only whether the thing is there.
struct Present {};
