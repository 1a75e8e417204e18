// What several outcomes of one action come to, as the driver adds them up.
#pragma once

#include <string>

#include "vantomir/area_outcome.h"

namespace support {

inline void AddOutcome(AreaOutcome& total, const AreaOutcome& more) {
  total.counts.Done += more.counts.Done;
  total.counts.KeptBack += more.counts.KeptBack;
  total.counts.Skipped += more.counts.Skipped;
  total.counts.Failed += more.counts.Failed;
  total.warnings.insert(total.warnings.end(), more.warnings.begin(), more.warnings.end());
  total.endFailures.insert(total.endFailures.end(), more.endFailures.begin(),
                           more.endFailures.end());
  total.storeFailed = total.storeFailed || more.storeFailed;
  total.areaFailed = total.areaFailed || more.areaFailed;
  if (more.reasonReplaces || total.failureReason.empty()) total.failureReason = more.failureReason;
}

}  // namespace support
